// What a built launcher carries, read without running it: its payload and
// the constants its build fixed. Shared by --list and --extract.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pack/payload/index_frame.h"
#include "pack/payload/payload_inspect.h"

namespace tavril {

struct BuildConstantsRead {
    std::string company, product, version, target_template;   // UTF-8
    bool index_present = false;
    uint32_t keep_versions = 0;   // 0: old versions are not removed
};

struct LauncherContents {
    std::string_view payload;                  // within the image given
    ContainerLayout layout;
    std::optional<BuildConstantsRead> constants;
    std::optional<RecordIndexRead> index;      // none in a launcher built without one
};

// image is the launcher file's bytes, read as the launcher reads itself: the
// payload and the index where its build descriptor places them. Throws
// std::runtime_error naming launcher for a file without a build descriptor,
// one whose launcher would run nothing, a payload that is not sound, another
// payload or descriptor it could read instead, and an index it would not
// use. That the index and the stream agree is checked as they are read.
LauncherContents read_launcher_contents(const std::filesystem::path& launcher, std::string_view image);

}  // namespace tavril
