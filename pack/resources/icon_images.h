// The launcher's icon from the file --icon names: an .ico file split into
// its images, or a PNG image as one RT_ICON entry holding the PNG as it is,
// which Windows reads since Vista. The PNG check serves the splash image too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavril {

struct IconResources {
    std::vector<std::string> images;   // RT_ICON 1..N, in directory order
    std::string group;                 // RT_GROUP_ICON 1
};

// Splits an .ico file's bytes into its images and the group directory. what
// names the file in error messages.
IconResources icon_resources(const std::string& ico_bytes, const std::string& what);

// The first icon group of a Windows executable (file: its bytes), with the
// images it names renumbered 1..N in the group's order; none when it carries
// no icon group. Throws std::runtime_error "what: ..." for a group that is
// cut short or names an image the file lacks.
std::optional<IconResources> executable_icon(std::string_view file, const std::string& what);

// Whether bytes start with the PNG signature.
bool is_png(std::string_view bytes);

// What a sound PNG's header says.
struct PngImage {
    uint32_t width = 0, height = 0;
    uint32_t bits = 0;   // per pixel
};
// Checks a PNG as far as the shell would stumble on it: signature, IHDR first
// and sound, every chunk whole with its CRC, image data that inflates to its
// rows, IEND last. Throws std::runtime_error "what: reason" otherwise.
PngImage checked_png(const std::string& png, const std::string& what);

// The icon of a PNG of at most 256x256 pixels: one image, the file's bytes
// unchanged, and its group directory, once checked_png accepts it.
IconResources png_icon_resources(const std::string& png, const std::string& what);

}  // namespace tavril
