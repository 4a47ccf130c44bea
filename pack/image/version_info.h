// The version information a Windows executable carries (its RT_VERSION
// resource): what a launcher's company, product and version default to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavril {

struct ExecutableVersion {
    // The string table's values, without surrounding blanks; empty when the
    // table has no such entry.
    std::u16string company, product, product_version;
    // Every entry of that table as it stands, in its order: what a launcher
    // that wears the application's face copies.
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    // The fixed file version (VS_FIXEDFILEINFO), when the resource has one.
    std::optional<std::array<uint16_t, 4>> file_version;
};

// The version information of the PE image in file; none when the image has no
// version resource. Throws std::runtime_error saying what is damaged.
std::optional<ExecutableVersion> read_executable_version(std::string_view file);

// The same for the bytes of a version resource alone (VS_VERSIONINFO).
ExecutableVersion parse_version_resource(std::string_view resource);

}  // namespace tavril
