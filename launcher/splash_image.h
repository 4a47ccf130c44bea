// The build's splash image, decoded for drawing.
#pragma once

#include <stdint.h>

struct SplashImage {
    uint32_t width, height;
    unsigned char* pixels;   // top-down rows of blue, green, red, unused
};

// Decodes the splash resource, when the build has one, through the system's
// imaging component (loaded now, not before), its transparency laid over the
// window colour. False when there is none or it cannot be used; the plain
// progress window stands in.
bool load_splash_image(SplashImage& image);
