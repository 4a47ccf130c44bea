/*
 * Builds the section in two passes over the sorted resources. The first assigns an offset to each
 * directory, data entry and run of bytes; the second appends them to one string in that same
 * order. Nothing is patched afterwards, so offsets written early hold only while both passes agree
 * on the order and on the sizes given by the constants.
 */
#include "pack/image/resource_section.h"

#include <algorithm>
#include <stdexcept>

#include "pack/base/little_endian.h"

namespace tavril {

namespace {

constexpr uint32_t DIRECTORY_SIZE = 16;
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 8;
constexpr uint32_t DATA_ENTRY_SIZE = 16;
constexpr uint32_t SUBDIRECTORY = 0x80000000;   // the entry points at a directory, not at data
constexpr uint32_t CODE_PAGE_NONE = 0;

// A directory of numeric entries only.
void put_directory(std::string& out, size_t entries)
{
    put32(out, 0);   // characteristics
    put32(out, 0);   // time stamp: none, so that equal inputs give equal bytes
    put16(out, 0);   // version
    put16(out, 0);
    put16(out, 0);   // named entries
    put16(out, static_cast<uint32_t>(entries));
}

}  // namespace

std::string resource_section(std::vector<ImageResource> resources, uint32_t section_rva)
{
    std::sort(resources.begin(), resources.end(), [](const ImageResource& a, const ImageResource& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    // Sorting has put equal pairs side by side, so comparing neighbours finds every duplicate.
    for (size_t i = 1; i < resources.size(); ++i) {
        if (resources[i].type == resources[i - 1].type && resources[i].id == resources[i - 1].id)
            throw std::invalid_argument("two resources of type " + std::to_string(resources[i].type) +
                                        " with identifier " + std::to_string(resources[i].id));
    }
    std::vector<uint16_t> types;
    for (const ImageResource& r : resources) {
        // The resources are sorted by type, so comparing with the last type found is enough to
        // list each type once.
        if (types.empty() || types.back() != r.type)
            types.push_back(r.type);
    }

    // Where everything goes: the root, one directory per type, one language
    // directory per resource, then the data entries, then the bytes.
    const uint32_t root_size = DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * static_cast<uint32_t>(types.size());
    // With one resource in each of two types, the root takes 16 + 2 * 8 = 32 bytes, the type
    // directories start at 32 and 56, the language directories at 80 and 104, the data entries at
    // 128 and 144, and the first bytes at 160.
    std::vector<uint32_t> type_directory(types.size());
    uint32_t at = root_size;
    for (size_t t = 0; t < types.size(); ++t) {
        type_directory[t] = at;
        uint32_t count = static_cast<uint32_t>(std::count_if(
            resources.begin(), resources.end(), [&](const ImageResource& r) { return r.type == types[t]; }));
        at += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * count;
    }
    std::vector<uint32_t> language_directory(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        language_directory[i] = at;
        at += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE;
    }
    std::vector<uint32_t> data_entry(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        data_entry[i] = at;
        at += DATA_ENTRY_SIZE;
    }
    std::vector<uint32_t> data(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        // Rounds up to a multiple of 8: 165 becomes 168, and 168 stays.
        at = (at + 7) & ~7u;
        data[i] = at;
        at += static_cast<uint32_t>(resources[i].data.size());
    }

    std::string out;
    out.reserve(at);
    put_directory(out, types.size());
    for (size_t t = 0; t < types.size(); ++t) {
        put32(out, types[t]);
        put32(out, SUBDIRECTORY | type_directory[t]);
    }
    for (size_t t = 0; t < types.size(); ++t) {
        size_t first = 0;
        // No end check is needed, because each listed type was taken from a resource.
        while (resources[first].type != types[t])
            ++first;
        size_t end = first;
        while (end < resources.size() && resources[end].type == types[t])
            ++end;
        put_directory(out, end - first);
        for (size_t i = first; i < end; ++i) {
            put32(out, resources[i].id);
            put32(out, SUBDIRECTORY | language_directory[i]);
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        put_directory(out, 1);
        put32(out, 0);   // language neutral
        put32(out, data_entry[i]);
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Data entries hold image-relative addresses, not section offsets.
        put32(out, section_rva + data[i]);
        put32(out, static_cast<uint32_t>(resources[i].data.size()));
        put32(out, CODE_PAGE_NONE);
        put32(out, 0);
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        // Fills the alignment gap with zeros. For the first resource the string already has this
        // length, since everything before it comes in multiples of 8 bytes.
        out.resize(data[i], '\0');
        out += resources[i].data;
    }
    return out;
}

}  // namespace tavril
