// The record index as a launcher carries it: every record's size, checksum
// and name offset, then the names in UTF-16, compressed as one zstd frame of
// its own that the launcher decodes once at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavril {

// What the record index says of one record: its size and checksum, known
// once the payload is written.
struct IndexRecord {
    uint64_t size = 0;
    uint32_t checksum = 0;
};

struct IndexFrame {
    std::string frame;           // empty: no index
    uint32_t count = 0;
    uint32_t decoded_size = 0;
};

// The decoded index for names and their records (one each, in stream order).
// Throws std::invalid_argument when they differ in number, std::runtime_error
// when the index outgrows its 32-bit offsets.
std::string record_index_bytes(const std::vector<std::u16string>& names, const std::vector<IndexRecord>& index);

// The same, compressed; no frame when names is empty.
IndexFrame compress_record_index(const std::vector<std::u16string>& names, const std::vector<IndexRecord>& index);

}  // namespace tavril
