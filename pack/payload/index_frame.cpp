/*
 * Builds the index as a table of fixed-size entries followed by the zero-terminated names, then
 * compresses it into one frame. The table is reserved first and filled while names are appended
 * behind it, so a name's offset is the length of the bytes so far. The compressing step records
 * that final length for the decoder.
 */
#include "pack/payload/index_frame.h"

#include <stdexcept>

#include <zstd.h>

#include "pack/base/little_endian.h"
#include "state/build_descriptor.h"

namespace tavril {

namespace {

// Names repeat their folders over and over: a high level finds that, and the
// index is small enough for it to take no time beside the payload.
constexpr int INDEX_LEVEL = 19;

}  // namespace

std::string record_index_bytes(const std::vector<std::u16string>& names, const std::vector<IndexRecord>& index)
{
    if (names.size() != index.size())
        throw std::invalid_argument("the record index needs one entry for each of its names");
    std::string bytes(RECORD_INDEX_ENTRY_SIZE * names.size(), '\0');
    for (size_t i = 0; i < names.size(); ++i) {
        // Checked before the name is added, counting its terminator: this offset and the final
        // length then both fit in 32 bits, which the narrowing cast of decoded_size relies on.
        if (bytes.size() > UINT32_MAX - 2 * (names[i].size() + 1))
            throw std::runtime_error("the record index outgrows 4 GiB");
        size_t at = RECORD_INDEX_ENTRY_SIZE * i;
        write_le(bytes, at, index[i].size, 8);
        write_le(bytes, at + 8, index[i].checksum, 4);
        write_le(bytes, at + 12, bytes.size(), 4);
        for (char16_t unit : names[i]) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        bytes.append(2, '\0');
    }
    return bytes;
}

IndexFrame compress_record_index(const std::vector<std::u16string>& names, const std::vector<IndexRecord>& index)
{
    IndexFrame out;
    if (names.empty())
        return out;
    std::string bytes = record_index_bytes(names, index);
    // The bound leaves room even for incompressible input; the frame is trimmed to its real size
    // afterwards.
    out.frame.resize(ZSTD_compressBound(bytes.size()));
    size_t size = ZSTD_compress(out.frame.data(), out.frame.size(), bytes.data(), bytes.size(), INDEX_LEVEL);
    if (ZSTD_isError(size))
        throw std::runtime_error(std::string("zstd: record index: ") + ZSTD_getErrorName(size));
    out.frame.resize(size);
    out.count = static_cast<uint32_t>(names.size());
    out.decoded_size = static_cast<uint32_t>(bytes.size());
    return out;
}

}  // namespace tavril
