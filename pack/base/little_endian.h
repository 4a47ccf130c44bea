// Little-endian integers in byte strings: every format tavril-pack reads or
// writes (payloads, images, resources) stores them so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavril {

inline void append_le(std::string& out, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put16(std::string& out, uint32_t value)
{
    append_le(out, value, 2);
}

inline void put32(std::string& out, uint32_t value)
{
    append_le(out, value, 4);
}

// Overwrites size bytes at at.
inline void write_le(std::string& bytes, uint64_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The caller makes sure that size bytes lie at at.
inline uint64_t read_le(std::string_view bytes, uint64_t at, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace tavril
