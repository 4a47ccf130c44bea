// What a built launcher carries, read without running it: its payload and
// the constants its build fixed. Shared by --list and --extract.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pack/payload/payload_inspect.h"

namespace tavril {

struct BuildConstantsRead {
    std::string company, product, version, target_template;   // UTF-8
    bool index_present = false;
    uint32_t keep_versions = 0;   // 0: old versions are not removed
};

struct LauncherContents {
    std::string_view image;                    // the whole launcher file
    std::string_view payload;                  // within the image given
    ContainerLayout layout;
    std::optional<BuildConstantsRead> constants;   // none in a launcher without a build descriptor
};

// image is the launcher file's bytes. Throws std::runtime_error naming
// launcher when it holds no sound payload.
LauncherContents read_launcher_contents(const std::filesystem::path& launcher, std::string_view image);

}  // namespace tavril
