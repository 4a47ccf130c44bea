// The resource section of a launcher image: the directory tree that the
// loader and the shell walk (type, then identifier, then language) and the
// resources' bytes, laid out for the address the section will have.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavril {

enum : uint16_t {
    RESOURCE_ICON = 3,
    RESOURCE_RCDATA = 10,
    RESOURCE_GROUP_ICON = 14,
    RESOURCE_VERSION = 16,
    RESOURCE_MANIFEST = 24,
};

// One resource with a numeric type and identifier, language neutral.
struct ImageResource {
    uint16_t type = 0;
    uint16_t id = 0;
    std::string data;
};

// The section's bytes for a section that starts at section_rva. Entries are
// sorted by type and identifier, as the loader's binary search needs; each
// resource's bytes start on an 8-byte boundary. Throws std::invalid_argument
// for two resources of one type and identifier.
std::string resource_section(std::vector<ImageResource> resources, uint32_t section_rva);

// Reading another image's resources: every resource of one type with a
// numeric identifier, in the directory's order, each in the first language
// its directory lists (as the loader takes it when the caller names none).
// Named entries are skipped. Throws std::runtime_error("damaged resources:
// ...") for a directory that points outside the file; an image without
// resources has none.
std::vector<ImageResource> image_resources(std::string_view file, uint16_t type);

}  // namespace tavril
