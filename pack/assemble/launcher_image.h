// The prebuilt launcher image that tavril-pack fills in: the one built into
// the tool, or a file given instead (--runtime, for tests of a fresh build).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pack/files/file_identity.h"

namespace tavril {

// The image built into this tool.
std::string_view builtin_launcher_image();

// The image to use: the file at override_path when there is one, else the
// built-in image. Throws std::runtime_error naming the file when it cannot be
// read.
std::string launcher_image(const std::optional<SeenPath>& override_path);

}  // namespace tavril
