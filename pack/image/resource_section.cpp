#include "pack/image/resource_section.h"

#include <algorithm>
#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/image/pe_image.h"

namespace tavril {

namespace {

constexpr uint32_t DIRECTORY_SIZE = 16;
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 8;
constexpr uint32_t DATA_ENTRY_SIZE = 16;
constexpr uint32_t SUBDIRECTORY = 0x80000000;   // the entry points at a directory, not at data
constexpr uint32_t CODE_PAGE_NONE = 0;
// Far above the icons and version information of any real program (an icon
// file is at most 64 MiB too).
constexpr uint64_t MAX_RESOURCES_OF_A_TYPE = uint64_t(64) << 20;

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

std::runtime_error damaged(const std::string& what)
{
    return std::runtime_error("damaged resources: " + what);
}

// The resource directory of an image, read with every offset checked: the
// file may come from anyone.
class ResourceReader {
public:
    ResourceReader(std::string_view file, const PeImage& image) : file_(file), image_(image)
    {
        base_ = pe_file_offset(image, image.resources.rva);
        if (base_ >= file.size())
            throw damaged("the directory lies past the end of the file");
        section_ = file.substr(base_);
    }

    struct Entry {
        uint32_t id;
        uint32_t target;   // SUBDIRECTORY set: a directory's offset
        bool named;
    };

    std::vector<Entry> entries(uint32_t directory) const
    {
        uint64_t count = uint64_t{u16(directory + 12)} + u16(directory + 14);
        std::vector<Entry> out;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = directory + DIRECTORY_SIZE + i * DIRECTORY_ENTRY_SIZE;
            uint32_t id = u32(at);
            out.push_back({id & ~SUBDIRECTORY, u32(at + 4), (id & SUBDIRECTORY) != 0});
        }
        return out;
    }

    std::string_view data(uint32_t data_entry) const
    {
        uint32_t rva = u32(data_entry);
        uint32_t size = u32(data_entry + 4);
        uint64_t offset = pe_file_offset(image_, rva);
        if (offset > file_.size() || size > file_.size() - offset)
            throw damaged("a resource lies past the end of the file");
        return file_.substr(offset, size);
    }

private:
    uint32_t u32(uint64_t at) const
    {
        if (at + 4 > section_.size())
            throw damaged("the directory runs past the end of the file");
        return static_cast<uint32_t>(read_le(section_, at, 4));
    }
    uint16_t u16(uint64_t at) const
    {
        if (at + 2 > section_.size())
            throw damaged("the directory runs past the end of the file");
        return static_cast<uint16_t>(read_le(section_, at, 2));
    }

    std::string_view file_;
    const PeImage& image_;
    uint64_t base_ = 0;
    std::string_view section_;
};

}  // namespace

std::vector<ImageResource> image_resources(std::string_view file, uint16_t type)
{
    PeImage image = read_pe_headers(file);
    std::vector<ImageResource> found;
    if (image.resources.rva == 0 || image.resources.size == 0)
        return found;
    ResourceReader reader(file, image);
    uint64_t copied = 0;
    auto subdirectory = [](const ResourceReader::Entry& e, bool expected) {
        if (((e.target & SUBDIRECTORY) != 0) != expected)
            throw damaged("the directory is not three levels deep");
        return e.target & ~SUBDIRECTORY;
    };
    for (const ResourceReader::Entry& t : reader.entries(0)) {
        if (t.named || t.id != type)
            continue;
        for (const ResourceReader::Entry& r : reader.entries(subdirectory(t, true))) {
            if (r.named || r.id > 0xFFFF)
                continue;
            std::vector<ResourceReader::Entry> languages = reader.entries(subdirectory(r, true));
            if (languages.empty())
                continue;
            std::string_view data = reader.data(subdirectory(languages.front(), false));
            // Entries may all name one large block: what is copied is
            // bounded, not only what each entry says.
            if (data.size() > MAX_RESOURCES_OF_A_TYPE - copied)
                throw damaged("the resources of type " + std::to_string(type) + " hold more than " +
                              std::to_string(MAX_RESOURCES_OF_A_TYPE >> 20) + " MiB");
            copied += data.size();
            found.push_back({type, static_cast<uint16_t>(r.id), std::string(data)});
        }
        break;
    }
    return found;
}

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
