// The record index as a launcher carries it: every record's size, checksum
// and name offset, then the names in UTF-16, compressed as one zstd frame of
// its own that the launcher decodes once at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// A record index read back from a launcher, held as the launcher holds it:
// the decoded bytes, entries first, names behind them.
class RecordIndexRead {
public:
    uint32_t count() const { return count_; }
    uint64_t size(uint32_t i) const;
    uint32_t checksum(uint32_t i) const;
    std::u16string name(uint32_t i) const;

private:
    friend RecordIndexRead decode_record_index(std::string_view, uint32_t, uint32_t);
    std::string bytes_;
    uint32_t count_ = 0;
};

// Decodes frame to decoded_size bytes of count entries as the launcher does,
// and holds it to the launcher's rules (every entry's name inside the index,
// terminated, on an even offset). Throws std::runtime_error saying why a
// launcher would not use it.
RecordIndexRead decode_record_index(std::string_view frame, uint32_t decoded_size, uint32_t count);

}  // namespace tavril
