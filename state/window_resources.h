// The resources that ask a launcher for a first-run window, written by
// tavril-pack and looked for by the launcher (both RT_RCDATA, language
// neutral). A launcher without either opens no window.
#pragma once

#include <stdint.h>

enum : uint16_t {
    PROGRESS_WINDOW_RESOURCE_ID = 1,   // any content: the plain progress window
    SPLASH_IMAGE_RESOURCE_ID = 2,      // a PNG image, shown instead
};

// Bounds of a splash image, in pixels at 100 % scaling: large enough for any
// splash, small enough that its pixels (4 bytes each) stay a few megabytes.
enum : uint32_t {
    SPLASH_MIN_SIDE = 16,
    SPLASH_MAX_WIDTH = 1024,
    SPLASH_MAX_HEIGHT = 768,
};
