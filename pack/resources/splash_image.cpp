/*
 * Decides whether PNG bytes can serve as the splash: checked_png vets the file and gives its
 * dimensions, which then have to lie within the limits, both ends included.
 */
#include "pack/resources/splash_image.h"

#include <stdexcept>

#include "pack/resources/icon_images.h"
#include "state/window_resources.h"

namespace tavril {

void check_splash_image(const std::string& png, const std::string& what)
{
    PngImage image = checked_png(png, what);
    std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.width < SPLASH_MIN_SIDE || image.height < SPLASH_MIN_SIDE)
        throw std::runtime_error(what + ": a splash image of " + size + " pixels; each side needs at least " +
                                 std::to_string(SPLASH_MIN_SIDE));
    // Width and height have separate limits, so 1024x768 passes while 768x1024 is refused for its
    // height.
    if (image.width > SPLASH_MAX_WIDTH || image.height > SPLASH_MAX_HEIGHT)
        throw std::runtime_error(what + ": a splash image of " + size + " pixels; at most " +
                                 std::to_string(SPLASH_MAX_WIDTH) + "x" + std::to_string(SPLASH_MAX_HEIGHT) +
                                 " (it is scaled with the screen)");
}

}  // namespace tavril
