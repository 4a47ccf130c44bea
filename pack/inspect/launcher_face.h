// What a launcher shows of itself to the shell (its icon, the strings of its
// version information, its manifest's identity), read back from its image,
// and which of it equals its main executable's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavril {

struct ImageFace {
    std::optional<std::vector<std::string>> icon_images;   // none: no icon group
    std::vector<std::pair<std::string, std::string>> strings;   // UTF-8, in their order
    std::string manifest_identity;                          // the assemblyIdentity's name; empty: none
};

// The face of the PE image in image (a launcher, or a main executable read
// from its payload). Throws std::runtime_error for damaged resources.
ImageFace read_image_face(std::string_view image);

// The face as --list --json shows it: each part with "from": "main
// executable" where it equals main's (none: the main executable could not be
// read), else "build" (an option or a default of tavril-pack).
nlohmann::ordered_json face_json(const ImageFace& launcher, const std::optional<ImageFace>& main);

}  // namespace tavril
