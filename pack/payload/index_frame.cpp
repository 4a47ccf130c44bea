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
    out.frame.resize(ZSTD_compressBound(bytes.size()));
    size_t size = ZSTD_compress(out.frame.data(), out.frame.size(), bytes.data(), bytes.size(), INDEX_LEVEL);
    if (ZSTD_isError(size))
        throw std::runtime_error(std::string("zstd: record index: ") + ZSTD_getErrorName(size));
    out.frame.resize(size);
    out.count = static_cast<uint32_t>(names.size());
    out.decoded_size = static_cast<uint32_t>(bytes.size());
    return out;
}

uint64_t RecordIndexRead::size(uint32_t i) const
{
    return read_le(bytes_, size_t(i) * RECORD_INDEX_ENTRY_SIZE, 8);
}

uint32_t RecordIndexRead::checksum(uint32_t i) const
{
    return static_cast<uint32_t>(read_le(bytes_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 8, 4));
}

std::u16string RecordIndexRead::name(uint32_t i) const
{
    std::u16string name;
    for (size_t at = read_le(bytes_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 12, 4);; at += 2) {
        char16_t c = static_cast<char16_t>(read_le(bytes_, at, 2));
        if (c == 0)
            return name;
        name += c;
    }
}

RecordIndexRead decode_record_index(std::string_view frame, uint32_t decoded_size, uint32_t count)
{
    const uint64_t names_from = uint64_t(count) * RECORD_INDEX_ENTRY_SIZE;
    if (count == 0)
        throw std::runtime_error("the record index has no entry");
    // Each entry's name holds at most 1023 units and its terminator: a
    // larger claim is no index, and is not decoded.
    if (decoded_size < names_from + 2 || decoded_size > names_from + uint64_t(count) * 2 * 1024)
        throw std::runtime_error("the record index's size (" + std::to_string(decoded_size) +
                                 " bytes) does not fit its " + std::to_string(count) + " entries");
    RecordIndexRead index;
    index.bytes_.resize(decoded_size);
    size_t got = ZSTD_decompress(index.bytes_.data(), decoded_size, frame.data(), frame.size());
    if (ZSTD_isError(got))
        throw std::runtime_error(std::string("the record index does not decode: ") + ZSTD_getErrorName(got));
    if (got != decoded_size)
        throw std::runtime_error("the record index decodes to " + std::to_string(got) + " bytes, not the " +
                                 std::to_string(decoded_size) + " its build descriptor says");
    if (index.bytes_[decoded_size - 1] != 0 || index.bytes_[decoded_size - 2] != 0)
        throw std::runtime_error("the record index's names do not end in a terminator");
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = read_le(index.bytes_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 12, 4);
        if (at < names_from || at >= decoded_size - 1 || at % 2 != 0)
            throw std::runtime_error("entry " + std::to_string(i + 1) + " of the record index has its name outside it");
    }
    index.count_ = count;
    return index;
}

}  // namespace tavril
