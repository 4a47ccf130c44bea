// Reading payloads back: checking a ready payload before it is linked, and
// listing the payload of a built launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// the one the launcher reads. A signature appended to the image changes
// nothing. Throws std::runtime_error for a file without a filled build
// descriptor ("not a launcher made by tavril-pack (no build descriptor)").
std::string_view find_payload(std::string_view image);

// The file offsets where "QVY" and a zstd frame start and a sound container
// follows, in order: any payload the image holds, wherever it lies.
std::vector<uint64_t> container_starts(std::string_view image);

// A launcher's record index read back as a launcher reads it, in stream
// order and a piece at a time: its entries are held (16 bytes each), its
// names decoded one after another, as tavril-pack lays them out.
class RecordIndexReader {
public:
    // Decodes the entries of the frame's decoded_size bytes of count entries
    // and holds them to the launcher's rules (every name inside the index, on
    // an even offset). Throws std::runtime_error saying why a launcher would
    // not use it.
    RecordIndexReader(std::string_view frame, uint32_t decoded_size, uint32_t count);
    ~RecordIndexReader();
    uint32_t count() const { return count_; }
    uint64_t size(uint32_t i) const;
    uint32_t checksum(uint32_t i) const;
    // Entry i's name, i one more than the last asked for; throws when it
    // does not start right behind the one before.
    std::u16string next_name(uint32_t i);
    // Throws unless the index ends right behind the last name read.
    void finish();

private:
    class Names;
    std::string entries_;
    uint32_t count_ = 0;
    uint64_t decoded_size_ = 0;
    uint64_t at_ = 0;   // the offset of the next name
    std::unique_ptr<Names> names_;
};

struct RecordInfo {
    std::u16string name;
    uint64_t size = 0;
    uint32_t stored_crc = 0;    // the record's checksum field
    uint32_t content_crc = 0;   // CRC-32 of the content as read
    std::string head;           // the first record only: its first bytes (up to
                                // FIRST_RECORD_HEAD_BYTES), enough for a program's headers
};

constexpr size_t FIRST_RECORD_HEAD_BYTES = 64 << 10;

struct RecordStreamSummary {
    uint64_t records = 0;
    uint64_t content_bytes = 0;
    uint64_t stream_bytes = 0;
};

// What a reader of the record stream wants besides each record's summary.
struct RecordReading {
    bool stop_after_first = false;   // only the first record
    bool every_head = false;         // keep every record's head, not only the first's
    // Caps for a payload that is not the user's own (0: none). Reading stops
    // once the decoded record stream passes max_stream_bytes or holds more
    // than max_records records; the message names the option that raises the
    // cap (--max-size, --max-records).
    uint64_t max_stream_bytes = 0;
    uint64_t max_records = 0;
    // Called once a record's header is read (name, size and stored checksum
    // set), before its content.
    std::function<void(const RecordInfo&)> on_begin;
    // Called with each piece of the current record's content, in order.
    std::function<void(std::string_view)> on_content;
};

// The first record's content whole, taken as the stream goes by (begin from
// on_begin, add from on_content), for what a main executable shows of
// itself; one larger than a main executable gets is not kept.
class FirstRecordCopy {
public:
    void begin() { ++begun_; }
    void add(std::string_view piece);
    // The first record's content; none when it was larger.
    std::optional<std::string> take() { return std::move(content_); }

private:
    static constexpr size_t KEPT_BYTES = 256 << 20;
    uint64_t begun_ = 0;
    std::optional<std::string> content_ = std::string();
};

// Decodes the frame of a payload with a sound container and walks its record
// stream, handing each record to on_record once its content has been read.
// Throws std::runtime_error for a stream the launcher could not unpack whole:
// no record, a name it would refuse, a record cut short, no end marker, or
// bytes after it.
RecordStreamSummary read_records(std::string_view payload,
                                 const std::function<void(const RecordInfo&)>& on_record,
                                 const RecordReading& reading);
inline RecordStreamSummary read_records(std::string_view payload,
                                        const std::function<void(const RecordInfo&)>& on_record,
                                        bool stop_after_first = false)
{
    RecordReading reading;
    reading.stop_after_first = stop_after_first;
    return read_records(payload, on_record, reading);
}

}  // namespace tavril
