// Helpers shared by tavril-pack's tests: scratch folders and small files,
// among them the headers of a Windows program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "pack/testing/scratch_dir.h"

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

// A PNG image of width x height 8-bit grey pixels, whole and with sound
// CRCs; for damaged ones, its image data holds rows of data_width pixels, or
// the given bytes.
inline std::string png_file(uint32_t width, uint32_t height, uint32_t data_width = 0,
                            const std::string& image_data = "")
{
    if (data_width == 0)
        data_width = width;
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string typed = type + data;
        uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
        return be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc));
    };
    std::string rows;
    for (uint32_t y = 0; y < height; ++y)
        rows += std::string(1, '\0') + std::string(data_width, static_cast<char>(y));
    std::string packed(compressBound(rows.size()), '\0');
    uLongf packed_size = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
             rows.size());
    packed.resize(packed_size);
    if (!image_data.empty())
        packed = image_data;
    std::string header = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// Little-endian words and double words as bytes.
inline std::string le16(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words) {
        out += static_cast<char>(w & 0xFF);
        out += static_cast<char>(w >> 8);
    }
    return out;
}

inline std::string le32(uint32_t v) { return le16({v & 0xFFFF, v >> 16}); }

// An icon file of two images whose data lie in the file in reverse order, so
// that only the offsets say which bytes belong to which entry.
inline std::string two_image_icon()
{
    std::string first = "AAA", second = "BBBBB";
    std::string ico = le16({0, 1, 2});
    size_t data = 6 + 2 * 16;
    ico += std::string("\x10\x10\x00\x00", 4) + le16({0, 32}) + le32(3) + le32(uint32_t(data + second.size()));
    ico += std::string("\x00\x00\x00\x00", 4) + le16({0, 32}) + le32(5) + le32(uint32_t(data));
    return ico + second + first;
}

}  // namespace tavril::test
