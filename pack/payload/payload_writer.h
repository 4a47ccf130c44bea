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
#include <optional>

#include "pack/files/file_identity.h"

namespace tavril {

// One file of the payload: its name below the target directory (UTF-16,
// components joined by '\') and where its content is read from.
struct PayloadEntry {
    std::u16string name;
    std::filesystem::path source;
    // What the folder's scan saw there: the file read must be that very one,
    // same identity and size, and reached without a link unless the scan
    // came through one.
    std::optional<FileFacts> seen;
    bool through_link = true;
};

// A fixed job size: zstd's own grows with the window (512 MiB at a 2^27
// window), which would leave all but one core idle on any real folder.
constexpr int DEFAULT_COMPRESSION_JOB_SIZE = 32 << 20;

struct CompressionSettings {
    int level = 19;
    int threads = 0;                      // 0: one per core
    int window_log = 27;                  // at most 27: the launcher's decoder limit
    bool long_distance_matching = true;
    int job_size = DEFAULT_COMPRESSION_JOB_SIZE;  // bytes of input per worker job
};

struct PayloadSummary {
    uint64_t record_stream_bytes = 0;     // uncompressed
    uint64_t frame_bytes = 0;             // F
    uint64_t payload_bytes = 0;           // T = L + 8
    uint64_t records = 0;
    std::vector<uint64_t> sizes;          // of each record, in entry order
    std::vector<uint32_t> checksums;      // the CRC-32 each record carries
};

// Called now and then while compressing: bytes of the record stream done, and
// the total. It may throw to stop the compression (an interrupt, say).
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

// Receives the payload's bytes in order.
using PayloadSink = std::function<void(const char* data, size_t size)>;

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
// zstd frame into sink as a complete payload. Throws std::runtime_error naming
// the file and the system's reason when a source cannot be read, or when it
// changes while read. The output depends only on the entries and the level,
// window, long distance and job size settings, never on the thread count.
// Each file is read twice (CRC-32, then content), in 1 MiB pieces.
// All functions here throw std::invalid_argument for a record name the
// launcher cannot take (empty, holding 0x0000, over 1023 units, leading or
// trailing ''), a window log outside 10..27, a negative thread count, and
// (write_payload) an empty entry list: the first entry is the one started.
PayloadSummary write_payload(const PayloadSink& sink, const std::vector<PayloadEntry>& entries,
                             const CompressionSettings& settings,
                             const ProgressCallback& progress = ProgressCallback());
PayloadSummary write_payload(std::ostream& out, const std::vector<PayloadEntry>& entries,
                             const CompressionSettings& settings,
                             const ProgressCallback& progress = ProgressCallback());

// The record stream's length for these entries at their present sizes.
// Throws std::runtime_error naming a file whose size cannot be read.
uint64_t record_stream_size(const std::vector<PayloadEntry>& entries);

}  // namespace tavril
