// Helpers shared by tavril-pack's tests: scratch folders and small files,
// among them the headers of a Windows program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "pack/scratch_dir.h"

namespace tavril::test {

struct TempDir : ScratchDir {
    TempDir() : ScratchDir("tavril-pack-test") {}
};

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The headers of an x86-64 image and nothing else: enough for the checks a
// main executable has to pass. Characteristics 0x22: executable, large
// address aware.
inline std::string pe_file(uint16_t subsystem, uint16_t characteristics = 0x22)
{
    std::string image(0x200, '\0');
    auto put = [&](size_t at, uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3C, 0x80, 4);
    image.replace(0x80, 4, std::string("PE\0\0", 4));
    put(0x84, 0x8664, 2);            // machine
    put(0x84 + 16, 240, 2);          // optional header size
    put(0x84 + 18, characteristics, 2);
    const size_t opt = 0x98;
    put(opt, 0x20B, 2);              // PE32+
    put(opt + 48, 5, 2);             // subsystem version 5.2
    put(opt + 50, 2, 2);
    put(opt + 68, subsystem, 2);
    put(opt + 72, 0x968000, 8);      // stack reserve
    put(opt + 108, 16, 4);           // data directories
    return image;
}

}  // namespace tavril::test
