// The splash image a launcher shows instead of its plain first-run window.
#pragma once

#include <string>

namespace tavril {

// Checks that png is a sound PNG (checked_png) of a splash's size: at least
// SPLASH_MIN_SIDE on each side and at most SPLASH_MAX_WIDTH by
// SPLASH_MAX_HEIGHT pixels (state/window_resources.h), which the launcher
// scales with the screen. Throws std::runtime_error "what: reason".
void check_splash_image(const std::string& png, const std::string& what);

}  // namespace tavril
