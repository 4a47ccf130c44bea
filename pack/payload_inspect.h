// Reading payloads back: checking a ready payload before it is linked, and
// listing the payload of a built launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavril {

struct ContainerLayout {
    uint64_t frame_bytes = 0;    // F
    uint64_t padding = 0;        // P
    uint64_t length = 0;         // L, the value of the length field
    uint64_t window_bytes = 0;   // the frame's window
    uint64_t total() const { return length + 8; }
};

// Checks that payload is exactly one payload as the launcher reads it:
// header "QVY", one zstd frame without dictionary whose window the launcher
// can decode, zero padding to a multiple of 8, and a length field that holds
// the bytes in front of it. Throws std::runtime_error naming the rule broken.
ContainerLayout check_container(std::string_view payload);

// The payload inside a launcher image: where its build descriptor places it,
// or, in a launcher without one, the first place where "QVY" and a zstd frame
// start and a sound container follows. A signature appended to the image
// changes neither. Throws std::runtime_error when there is none.
std::string_view find_payload(std::string_view image);

struct RecordInfo {
    std::u16string name;
    uint64_t size = 0;
    uint32_t stored_crc = 0;    // the record's checksum field
    uint32_t content_crc = 0;   // CRC-32 of the content as read
    std::string head;           // of the first record only: the content's first bytes (up to
                                // 64 KiB), enough for the main executable's headers
};

struct RecordStreamSummary {
    uint64_t records = 0;
    uint64_t content_bytes = 0;
    uint64_t stream_bytes = 0;
};

// Decodes the frame of a payload with a sound container and walks its record
// stream, handing each record to on_record once its content has been read
// (stop_after_first: only the first). Throws std::runtime_error for a stream
// the launcher could not unpack whole: no record, a name it would refuse, a
// record cut short, no end marker, or bytes after it.
RecordStreamSummary read_records(std::string_view payload,
                                 const std::function<void(const RecordInfo&)>& on_record,
                                 bool stop_after_first = false);

}  // namespace tavril
