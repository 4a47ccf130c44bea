// Writing payloads: the record stream, compressed into one zstd frame, inside
// the container ("QVY", frame, zero padding to a multiple of 8, length field).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tavril {

// One file of the payload: its name below the target directory (UTF-16,
// components joined by '\') and where its content is read from.
struct PayloadEntry {
    std::u16string name;
    std::filesystem::path source;
};

struct CompressionSettings {
    int level = 19;
    int threads = 0;                      // 0: all cores
    int window_log = 27;                  // at most 27: the launcher's decoder limit
    bool long_distance_matching = true;
};

struct PayloadSummary {
    uint64_t record_stream_bytes = 0;     // uncompressed
    uint64_t frame_bytes = 0;             // F
    uint64_t payload_bytes = 0;           // T = L + 8
    uint64_t records = 0;
};

// Called now and then while compressing: bytes of the record stream done, and
// the total.
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

// The bytes of one record: name, terminator, size, CRC-32, content.
std::string encode_record(const std::u16string& name, std::string_view content);
// Name, terminator, size and CRC-32 only (the content follows).
std::string encode_record_header(const std::u16string& name, uint64_t size, uint32_t crc32);
// The end marker: one 0x0000 unit.
std::string end_marker();

// "QVY", frame, padding, length field around an already compressed frame.
std::string wrap_frame(std::string_view frame);

// Compresses a complete record stream into a payload (for tests and tools
// that build record streams by hand).
std::string payload_from_record_stream(std::string_view record_stream,
                                       const CompressionSettings& settings);

// Streams the entries, in the given order, then the end marker, through one
// zstd frame into out as a complete payload. Throws std::runtime_error naming
// the file when a source cannot be read or changes size while read.
// The output depends only on the entries and the level, window and long
// distance setting, not on the thread count. Each file is read twice (CRC-32,
// then content), in 1 MiB pieces.
// All functions here throw std::invalid_argument for a record name the
// launcher cannot take (empty, holding 0x0000, over 1023 units, leading or
// trailing ''), a window log outside 10..27, a negative thread count, and
// (write_payload) an empty entry list: the first entry is the one started.
PayloadSummary write_payload(std::ostream& out, const std::vector<PayloadEntry>& entries,
                             const CompressionSettings& settings,
                             const ProgressCallback& progress = ProgressCallback());

}  // namespace tavril
