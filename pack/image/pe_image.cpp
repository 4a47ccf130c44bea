#include "pack/image/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "pack/base/little_endian.h"

namespace tavril {

namespace {

// Little-endian fields at checked offsets: a short or damaged file ends in an
// error, never in a read past its end.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    // Subtracts instead of adding offset and size, whose sum could wrap round. With 100 bytes,
    // offset 98 and size 4, the test is 4 <= 2 and fails; the first test keeps the subtraction
    // from going below zero.
    bool has(uint64_t offset, uint64_t size) const
    {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    // what names the structure being read and ends up in the message, as in "file ends inside its
    // section table".
    uint64_t get(uint64_t offset, int size, const char* what) const
    {
        if (!has(offset, static_cast<uint64_t>(size)))
            throw std::runtime_error(std::string("file ends inside its ") + what);
        return read_le(bytes_, offset, size);
    }
    uint16_t u16(uint64_t offset, const char* what) const { return static_cast<uint16_t>(get(offset, 2, what)); }
    uint32_t u32(uint64_t offset, const char* what) const { return static_cast<uint32_t>(get(offset, 4, what)); }
    uint64_t u64(uint64_t offset, const char* what) const { return get(offset, 8, what); }

private:
    std::string_view bytes_;
};

}  // namespace

// Takes the first section that covers rva. With a section at address 0x1000 whose data starts at
// 0x400 in the file, rva 0x1010 gives 0x410. The result is not compared with the file's size, so
// callers must check it before reading there.
uint64_t pe_file_offset(const PeImage& image, uint32_t rva)
{
    for (const PeSection& s : image.sections) {
        // The lower bound is tested first because the unsigned difference would wrap for an rva
        // below the section. The larger of the two sizes counts, as either may exceed the other:
        // raw data is padded to the file alignment, while zero-filled memory has no raw data.
        if (rva >= s.virtual_address && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
            return static_cast<uint64_t>(s.raw_offset) + (rva - s.virtual_address);
    }
    char text[64];
    std::snprintf(text, sizeof text, "address 0x%X lies in no section", static_cast<unsigned>(rva));
    throw std::runtime_error(text);
}

PeImage read_pe_headers(std::string_view file)
{
    Fields f(file);
    if (!f.has(0, 2) || file[0] != 'M' || file[1] != 'Z')
        throw std::runtime_error("no MZ header");
    uint32_t pe = f.u32(0x3C, "MZ header");
    if (!f.has(pe, 4) || file.substr(pe, 4) != std::string_view("PE\0\0", 4))
        throw std::runtime_error("no PE signature");
    PeImage image;
    uint64_t coff = pe + 4;
    image.file_header_offset = coff;
    image.machine = f.u16(coff, "file header");
    image.symbol_table_offset = f.u32(coff + 8, "file header");
    uint16_t section_count = f.u16(coff + 2, "file header");
    uint16_t optional_size = f.u16(coff + 16, "file header");
    image.characteristics = f.u16(coff + 18, "file header");

    uint64_t opt = coff + 20;
    image.optional_header_offset = opt;
    image.optional_magic = f.u16(opt, "optional header");
    bool plus = image.optional_magic == PE_OPTIONAL_PE32_PLUS;
    if (!plus && image.optional_magic != PE_OPTIONAL_PE32)
        throw std::runtime_error("unknown optional header kind");
    if (optional_size < (plus ? 112u : 96u))
        throw std::runtime_error("optional header too short");
    image.size_of_initialized_data = f.u32(opt + 8, "optional header");
    image.section_alignment = f.u32(opt + 32, "optional header");
    image.file_alignment = f.u32(opt + 36, "optional header");
    image.size_of_image = f.u32(opt + 56, "optional header");
    image.size_of_headers = f.u32(opt + 60, "optional header");
    image.subsystem_major = f.u16(opt + 48, "optional header");
    image.subsystem_minor = f.u16(opt + 50, "optional header");
    image.subsystem = f.u16(opt + 68, "optional header");
    image.dll_characteristics = f.u16(opt + 70, "optional header");
    image.image_base = plus ? f.u64(opt + 24, "optional header") : f.u32(opt + 28, "optional header");
    uint64_t directories;
    uint32_t directory_count;
    if (plus) {
        image.stack_reserve = f.u64(opt + 72, "optional header");
        image.stack_commit = f.u64(opt + 80, "optional header");
        image.heap_reserve = f.u64(opt + 88, "optional header");
        image.heap_commit = f.u64(opt + 96, "optional header");
        directory_count = f.u32(opt + 108, "optional header");
        directories = opt + 112;
    } else {
        image.stack_reserve = f.u32(opt + 72, "optional header");
        image.stack_commit = f.u32(opt + 76, "optional header");
        image.heap_reserve = f.u32(opt + 80, "optional header");
        image.heap_commit = f.u32(opt + 84, "optional header");
        directory_count = f.u32(opt + 92, "optional header");
        directories = opt + 96;
    }
    auto directory = [&](uint32_t index) {
        PeDirectory d;
        if (index < directory_count && directories + 8 * (index + 1) <= opt + optional_size) {
            d.rva = f.u32(directories + 8 * index, "data directories");
            d.size = f.u32(directories + 8 * index + 4, "data directories");
        }
        return d;
    };
    image.directories_offset = directories;
    image.directory_count = directory_count;
    image.imports = directory(PE_DIRECTORY_IMPORTS);
    image.delay_imports = directory(PE_DIRECTORY_DELAY_IMPORTS);
    image.resources = directory(PE_DIRECTORY_RESOURCES);
    image.certificates = directory(PE_DIRECTORY_CERTIFICATES);

    uint64_t table = opt + optional_size;
    image.section_table_offset = table;
    for (uint16_t i = 0; i < section_count; ++i) {
        uint64_t at = table + 40u * i;
        if (!f.has(at, 40))
            throw std::runtime_error("file ends inside its section table");
        PeSection s;
        std::string_view name = file.substr(at, 8);
        s.name = std::string(name.substr(0, name.find('\0')));
        s.virtual_size = f.u32(at + 8, "section table");
        s.virtual_address = f.u32(at + 12, "section table");
        s.raw_size = f.u32(at + 16, "section table");
        s.raw_offset = f.u32(at + 20, "section table");
        s.characteristics = f.u32(at + 36, "section table");
        image.sections.push_back(s);
    }
    return image;
}

std::string pe_machine_name(uint16_t machine)
{
    switch (machine) {
    case PE_MACHINE_AMD64:
        return "x86-64";
    case PE_MACHINE_I386:
        return "x86 (32-bit)";
    case PE_MACHINE_ARM64:
        return "ARM64";
    case 0x1C0:
    case 0x1C4:
        return "ARM (32-bit)";
    }
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%04X", static_cast<unsigned>(machine));
    return text;
}

}  // namespace tavril
