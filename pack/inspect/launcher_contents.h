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

// Where a launcher's record index lies, read as it is walked.
struct RecordIndexFrame {
    std::string_view frame;
    uint32_t decoded_size = 0;
    uint32_t count = 0;
};

struct LauncherContents {
    std::string_view image;                    // the whole launcher file
    std::string_view payload;                  // within the image given
    ContainerLayout layout;
    std::optional<BuildConstantsRead> constants;
    std::optional<RecordIndexFrame> index;     // none in a launcher built without one
};

// image is the launcher file's bytes, read as the launcher reads itself: the
// payload and the index where its build descriptor places them. Throws
// std::runtime_error naming launcher for a file without a build descriptor,
// one whose launcher would run nothing, a payload that is not sound, another
// payload or descriptor it could read instead, and an index frame outside
// its section. What the index holds, and that it agrees with the stream, is
// checked as they are read (record_listing.h).
LauncherContents read_launcher_contents(const std::filesystem::path& launcher, std::string_view image);

}  // namespace tavril
