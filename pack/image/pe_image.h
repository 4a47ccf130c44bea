// Reading the headers of a Windows executable: enough to tell a program from
// anything else, to see its subsystem, and to check what a link produced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavril {

enum : uint16_t {
    PE_MACHINE_AMD64 = 0x8664,
    PE_MACHINE_I386 = 0x14C,
    PE_MACHINE_ARM64 = 0xAA64,
    PE_OPTIONAL_PE32 = 0x10B,
    PE_OPTIONAL_PE32_PLUS = 0x20B,
    PE_SUBSYSTEM_WINDOWS_GUI = 2,
    PE_SUBSYSTEM_WINDOWS_CUI = 3,
    PE_FILE_EXECUTABLE = 0x0002,
    PE_FILE_DLL = 0x2000,
};

enum : uint32_t {
    PE_SECTION_INITIALIZED_DATA = 0x00000040,
    PE_SECTION_READ = 0x40000000,
    PE_SECTION_WRITE = 0x80000000,
    PE_DIRECTORY_IMPORTS = 1,
    PE_DIRECTORY_RESOURCES = 2,
    PE_DIRECTORY_CERTIFICATES = 4,
    PE_DIRECTORY_DELAY_IMPORTS = 13,
};

struct PeSection {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
};

struct PeDirectory {
    uint32_t rva = 0;   // for the certificate table: a file offset
    uint32_t size = 0;
};

struct PeImage {
    // Where the headers lie in the file, for whoever rewrites them.
    uint64_t file_header_offset = 0;       // the COFF header, after "PE\0\0"
    uint64_t optional_header_offset = 0;
    uint64_t directories_offset = 0;       // the first data directory entry
    uint32_t directory_count = 0;
    uint64_t section_table_offset = 0;

    uint16_t machine = 0;
    uint32_t symbol_table_offset = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
    uint16_t subsystem = 0;
    uint16_t subsystem_major = 0;
    uint16_t subsystem_minor = 0;
    uint16_t dll_characteristics = 0;
    uint64_t image_base = 0;
    uint32_t size_of_initialized_data = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint64_t stack_reserve = 0;
    uint64_t stack_commit = 0;
    uint64_t heap_reserve = 0;
    uint64_t heap_commit = 0;
    PeDirectory imports;
    PeDirectory delay_imports;
    PeDirectory resources;
    PeDirectory certificates;
    std::vector<PeSection> sections;
};

// The headers of the image in file (the whole file, or at least all of its
// headers). Throws std::runtime_error saying what makes it no PE image.
PeImage read_pe_headers(std::string_view file);

// The processor an image is for, as messages name it: "x86-64", "x86
// (32-bit)", "ARM64", or the machine field's value.
std::string pe_machine_name(uint16_t machine);

// The file offset of an image-relative address that lies in a section's
// data; throws std::runtime_error when it lies in none.
uint64_t pe_file_offset(const PeImage& image, uint32_t rva);

// Offsets of header fields from the start of the optional header (PE32+).
enum : uint32_t {
    PE32P_SIZE_OF_INITIALIZED_DATA = 8,
    PE32P_SIZE_OF_IMAGE = 56,
    PE32P_CHECKSUM = 64,
    PE32P_SUBSYSTEM = 68,
    COFF_NUMBER_OF_SECTIONS = 2,
    PE_SECTION_HEADER_SIZE = 40,
};

}  // namespace tavril
