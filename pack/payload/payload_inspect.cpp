#include "pack/payload/payload_inspect.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the window and dictionary of a frame
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pack/base/byte_size.h"
#include "pack/base/little_endian.h"
#include "pack/base/text_encoding.h"
#include "pack/image/build_descriptor_io.h"
#include "pack/image/pe_image.h"
#include "pack/names/record_names.h"
#include "payload/payload_format.h"
#include "payload/record_names.h"
#include "state/build_descriptor.h"

namespace tavril {

namespace {

constexpr char FRAME_MAGIC[] = "\x28\xB5\x2F\xFD";
constexpr uint64_t MAX_WINDOW = uint64_t(1) << PAYLOAD_MAX_WINDOW_LOG;

// Length of header, frame and padding together, rounded up to the alignment. With the 3-byte
// header and alignment 8, a frame of 20 bytes ends at 23 and gives 24; one of 21 ends at 24 and
// needs no padding.
uint64_t aligned_length(uint64_t frame_bytes)
{
    uint64_t end = PAYLOAD_HEADER_SIZE + frame_bytes;
    return (end + PAYLOAD_ALIGNMENT - 1) / PAYLOAD_ALIGNMENT * PAYLOAD_ALIGNMENT;
}

struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The frame's content, pulled in order through a decoder with zstd's default
// parameters, the ones the launcher uses.
class ContentReader {
public:
    // Decoding stops once more than limit bytes came out (0: no limit).
    ContentReader(std::string_view frame, uint64_t limit)
        : dctx_(ZSTD_createDCtx()), buffer_(ZSTD_DStreamOutSize()), in_{frame.data(), frame.size(), 0}, limit_(limit)
    {
        if (!dctx_)
            throw std::runtime_error("zstd: cannot create a decompression context");
    }

    // Reads up to n bytes; fewer only at the end of the content.
    size_t read(char* to, size_t n)
    {
        // A request may span several decoded blocks, so this copies what is buffered and refills
        // until n bytes are there or the frame is finished. Callers take a short count as the end
        // of the stream.
        size_t got = 0;
        while (got < n && (pos_ < end_ || refill())) {
            size_t take = std::min(n - got, end_ - pos_);
            std::memcpy(to + got, buffer_.data() + pos_, take);
            pos_ += take;
            got += take;
            // total_ is updated only on return, so the bytes of this call are added here. Exactly
            // limit bytes pass; the next one throws.
            if (limit_ != 0 && total_ + got > limit_)
                throw std::runtime_error("the record stream decodes to more than " + format_bytes(limit_) +
                                         (limit_ < 1024 ? "" : " (" + std::to_string(limit_) + " bytes)") +
                                         ", the cap; --max-size raises it");
        }
        total_ += got;
        return got;
    }

    uint64_t total() const { return total_; }

private:
    // Overwrites the buffer, so it may run only when pos_ has reached end_. Returns true with at
    // least one fresh byte, false once the frame is complete.
    bool refill()
    {
        while (!done_) {
            ZSTD_outBuffer out = {buffer_.data(), buffer_.size(), 0};
            size_t consumed = in_.pos;
            size_t result = ZSTD_decompressStream(dctx_.get(), &out, &in_);
            if (ZSTD_isError(result))
                throw std::runtime_error(std::string("the frame does not decode: ") + ZSTD_getErrorName(result));
            // Zero means the frame is decoded and flushed. The last bytes can arrive in this same
            // call, so they are handed out first and the following call returns false.
            done_ = result == 0;
            if (out.pos > 0) {
                pos_ = 0;
                end_ = out.pos;
                return true;
            }
            // No output, no input consumed and none left: another call could not change that, and
            // the loop would never end on a truncated frame.
            if (!done_ && in_.pos == in_.size && in_.pos == consumed)
                throw std::runtime_error("the frame ends before its last block");
        }
        return false;
    }

    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
    std::vector<char> buffer_;
    // Points into the caller's bytes, which must outlive the reader.
    ZSTD_inBuffer in_;
    // The unread part of buffer_ runs from pos_ up to end_; both being zero makes the first read
    // refill.
    size_t pos_ = 0;
    size_t end_ = 0;
    bool done_ = false;
    uint64_t total_ = 0;
    uint64_t limit_;
};

}  // namespace

class RecordIndexReader::Names : public ContentReader {
public:
    using ContentReader::ContentReader;
};

namespace {

bool well_formed_utf16(const std::u16string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A high surrogate below skips its partner, so a low one met here stands alone.
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

std::string record_label(uint64_t index, const std::u16string& name)
{
    std::string label = "record " + std::to_string(index + 1);
    if (!name.empty())
        label += " (" + display_name(utf16_to_utf8(name)) + ")";
    return label;
}

// Reads one record's name; false at the end marker.
bool read_name(ContentReader& content, uint64_t index, std::u16string& name)
{
    name.clear();
    for (;;) {
        char unit[2];
        size_t got = content.read(unit, 2);
        // Nothing at all where a name should start means the end marker is absent; any other short
        // read means a name was broken off.
        if (got == 0 && name.empty())
            throw std::runtime_error("the record stream ends without its end marker");
        if (got < 2)
            throw std::runtime_error("the record stream ends inside the name of " + record_label(index, name));
        char16_t c = static_cast<char16_t>(read_le(std::string_view(unit, 2), 0, 2));
        if (c == 0)
            return !name.empty();
        // Tested after the terminator, so a name of exactly RECORD_NAME_MAX_UNITS units is
        // accepted.
        if (name.size() == RECORD_NAME_MAX_UNITS)
            throw std::runtime_error(record_label(index, name) + ": the name is longer than " +
                                     std::to_string(RECORD_NAME_MAX_UNITS) + " UTF-16 units");
        name += c;
    }
}

void check_name(uint64_t index, const std::u16string& name)
{
    if (!well_formed_utf16(name))
        throw std::runtime_error(record_label(index, name) + ": the name is not valid UTF-16");
    std::string path = utf16_to_utf8(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string problem = record_name_problem(path);
    if (!problem.empty())
        throw std::runtime_error(record_label(index, name) + ": " + problem);
    // And the launcher's own rule, word for word: a name it refuses ends its
    // run ('/' inside a name, say, which the folder's rule reads as a
    // separator).
    if (const char* refused = ::record_name_problem(name.c_str()))
        throw std::runtime_error(record_label(index, name) + ": the launcher refuses the name: it " + refused);
}

}  // namespace

// Each step relies on the ones before it: the size is tested before bytes are indexed, the frame's
// end is found before the padding is measured. The frame is measured but not decoded, so damaged
// content can pass here and fail in read_records.
ContainerLayout check_container(std::string_view payload)
{
    if (payload.size() < PAYLOAD_HEADER_SIZE || static_cast<unsigned char>(payload[0]) != PAYLOAD_MAGIC_0 ||
        static_cast<unsigned char>(payload[1]) != PAYLOAD_MAGIC_1 ||
        static_cast<unsigned char>(payload[2]) != PAYLOAD_FLAG_ZSTD)
        throw std::runtime_error("the header is not \"QVY\"");
    if (payload.size() < PAYLOAD_HEADER_SIZE + PAYLOAD_LENGTH_FIELD_SIZE)
        throw std::runtime_error("too short to hold a frame and the length field");
    std::string_view body = payload.substr(PAYLOAD_HEADER_SIZE, payload.size() - PAYLOAD_HEADER_SIZE - PAYLOAD_LENGTH_FIELD_SIZE);
    if (body.substr(0, 4) != std::string_view(FRAME_MAGIC, 4))
        throw std::runtime_error("the body is not a zstd frame");

    ContainerLayout layout;
    // Given only the bytes in front of the length field, so a frame that would run into that field
    // is an error.
    size_t frame = ZSTD_findFrameCompressedSize(body.data(), body.size());
    if (ZSTD_isError(frame))
        throw std::runtime_error(std::string("the zstd frame is damaged or does not end before the length field (") +
                                 ZSTD_getErrorName(frame) + ")");
    layout.frame_bytes = frame;
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, body.data(), body.size()) != 0)
        throw std::runtime_error("the zstd frame header is damaged");
    if (header.dictID != 0)
        throw std::runtime_error("the zstd frame needs a dictionary");
    layout.window_bytes = header.windowSize;
    if (header.windowSize > MAX_WINDOW)
        throw std::runtime_error("the zstd frame's window is " + std::to_string(header.windowSize) +
                                 " bytes; the launcher decodes windows of at most " + std::to_string(MAX_WINDOW));

    layout.padding = body.size() - frame;
    if (layout.padding >= PAYLOAD_ALIGNMENT)
        throw std::runtime_error(std::to_string(layout.padding) +
                                 " bytes lie between the frame and the length field; padding is at most 7");
    if (body.find_first_not_of('\0', frame) != std::string_view::npos)
        throw std::runtime_error("the padding after the frame is not zero");
    // Fewer than 8 bytes and an end on a multiple of 8 leave one valid amount: a frame ending at
    // byte 23 needs 1, one ending at 24 needs 0.
    if ((PAYLOAD_HEADER_SIZE + frame + layout.padding) % PAYLOAD_ALIGNMENT != 0)
        throw std::runtime_error("the length field does not start on a multiple of 8");
    layout.length = read_le(payload, payload.size() - PAYLOAD_LENGTH_FIELD_SIZE, PAYLOAD_LENGTH_FIELD_SIZE);
    uint64_t in_front = payload.size() - PAYLOAD_LENGTH_FIELD_SIZE;
    if (layout.length != in_front)
        throw std::runtime_error("the length field says " + std::to_string(layout.length) + ", but " +
                                 std::to_string(in_front) + " bytes precede it");
    return layout;
}

std::vector<uint64_t> container_starts(std::string_view image)
{
    std::vector<uint64_t> found;
    const std::string_view start("QVY\x28\xB5\x2F\xFD", 7);
    for (size_t at = image.find(start); at != std::string_view::npos; at = image.find(start, at + 1)) {
        std::string_view rest = image.substr(at);
        size_t frame = ZSTD_findFrameCompressedSize(rest.data() + PAYLOAD_HEADER_SIZE, rest.size() - PAYLOAD_HEADER_SIZE);
        if (ZSTD_isError(frame))
            continue;
        uint64_t total = aligned_length(frame) + PAYLOAD_LENGTH_FIELD_SIZE;
        if (total > rest.size())
            continue;
        try {
            check_container(rest.substr(0, total));
            found.push_back(at);
        } catch (const std::runtime_error&) {
            // Bytes that only look like a payload's start.
        }
    }
    return found;
}

std::string_view find_payload(std::string_view image)
{
    // Where the build descriptor says it is, as the launcher finds it; a file
    // without one is not read for anything that looks like a payload.
    std::optional<DescriptorFields> descriptor;
    PeImage pe;
    try {
        pe = read_pe_headers(image);
        descriptor = find_build_descriptor(image, pe);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("not a launcher made by tavril-pack (") + e.what() + ")");
    }
    if (!descriptor)
        throw std::runtime_error("not a launcher made by tavril-pack (no build descriptor)");
    if (descriptor->payload_rva == 0)
        throw std::runtime_error("a launcher image that tavril-pack has not filled (its build descriptor is empty)");
    uint64_t at = pe_file_offset(pe, descriptor->payload_rva);
    if (at > image.size() || descriptor->payload_size > image.size() - at)
        throw std::runtime_error("the build descriptor places the payload outside the file");
    return image.substr(at, descriptor->payload_size);
}

// One RecordInfo is reused throughout, so callbacks must copy what they want to keep beyond their
// call. Content passes through in pieces of at most 64 KiB, whatever the record's size.
RecordStreamSummary read_records(std::string_view payload, const std::function<void(const RecordInfo&)>& on_record,
                                 const RecordReading& reading)
{
    ContainerLayout layout = check_container(payload);
    ContentReader content(payload.substr(PAYLOAD_HEADER_SIZE, layout.frame_bytes), reading.max_stream_bytes);
    RecordStreamSummary summary;
    std::vector<char> chunk(1 << 16);
    RecordInfo record;
    while (read_name(content, summary.records, record.name)) {
        // Tested only after another name was read, so a stream of exactly max_records records
        // followed by its end marker passes.
        if (reading.max_records != 0 && summary.records == reading.max_records)
            throw std::runtime_error("the record stream holds more than " + std::to_string(reading.max_records) +
                                     " records, the cap; --max-records raises it");
        check_name(summary.records, record.name);
        char fields[RECORD_SIZE_FIELD + RECORD_CHECKSUM_FIELD];
        if (content.read(fields, sizeof fields) != sizeof fields)
            throw std::runtime_error("the record stream ends inside the header of " +
                                     record_label(summary.records, record.name));
        record.size = read_le(std::string_view(fields, sizeof fields), 0, RECORD_SIZE_FIELD);
        record.stored_crc = static_cast<uint32_t>(read_le(std::string_view(fields, sizeof fields), RECORD_SIZE_FIELD, RECORD_CHECKSUM_FIELD));
        record.content_crc = 0;
        record.head.clear();
        if (reading.on_begin)
            reading.on_begin(record);
        const bool keep_head = summary.records == 0 || reading.every_head;
        uLong crc = crc32_z(0, nullptr, 0);
        // An empty record skips the loop and keeps the CRC of no bytes, 0.
        for (uint64_t left = record.size; left > 0;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            size_t got = content.read(chunk.data(), want);
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), got);
            if (keep_head && record.head.size() < FIRST_RECORD_HEAD_BYTES)
                record.head.append(chunk.data(), std::min(got, FIRST_RECORD_HEAD_BYTES - record.head.size()));
            // A short piece is passed on before the throw below, so on_content may have received
            // part of a record that on_record will never get.
            if (reading.on_content && got > 0)
                reading.on_content(std::string_view(chunk.data(), got));
            left -= got;
            if (got < want)
                throw std::runtime_error(record_label(summary.records, record.name) + " is cut short: " +
                                         std::to_string(record.size - left) + " of " + std::to_string(record.size) +
                                         " bytes");
        }
        record.content_crc = static_cast<uint32_t>(crc);
        summary.records += 1;
        summary.content_bytes += record.size;
        on_record(record);
        record.head.clear();
        // Leaves before the end marker is looked for: stream_bytes stays 0 and nothing behind the
        // first record is examined.
        if (reading.stop_after_first)
            return summary;
    }
    if (summary.records == 0)
        throw std::runtime_error("the record stream holds no record; the launcher needs at least its main executable");
    // Asking for one more byte also runs the decoder to the end of the frame, so a frame damaged
    // behind the end marker is still reported.
    char extra;
    if (content.read(&extra, 1) != 0)
        throw std::runtime_error("the record stream goes on after its end marker");
    summary.stream_bytes = content.total();
    return summary;
}

void FirstRecordCopy::add(std::string_view piece)
{
    if (begun_ != 1 || !content_)
        return;
    if (content_->size() + piece.size() > KEPT_BYTES)
        content_.reset();
    else
        content_->append(piece);
}

RecordIndexReader::RecordIndexReader(std::string_view frame, uint32_t decoded_size, uint32_t count)
    : count_(count), decoded_size_(decoded_size)
{
    const uint64_t names_from = uint64_t(count) * RECORD_INDEX_ENTRY_SIZE;
    if (count == 0)
        throw std::runtime_error("the record index has no entry");
    if (decoded_size < names_from + 2)
        throw std::runtime_error("the record index's size (" + std::to_string(decoded_size) +
                                 " bytes) does not hold its " + std::to_string(count) + " entries");
    names_ = std::make_unique<Names>(frame, uint64_t(0));
    entries_.resize(names_from);
    if (names_->read(entries_.data(), entries_.size()) != entries_.size())
        throw std::runtime_error("the record index decodes to fewer bytes than its entries take");
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = read_le(entries_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 12, 4);
        if (at < names_from || at >= decoded_size - 1 || at % 2 != 0)
            throw std::runtime_error("entry " + std::to_string(i + 1) + " of the record index has its name outside it");
    }
    at_ = names_from;
}

RecordIndexReader::~RecordIndexReader() = default;

uint64_t RecordIndexReader::size(uint32_t i) const
{
    return read_le(entries_, size_t(i) * RECORD_INDEX_ENTRY_SIZE, 8);
}

uint32_t RecordIndexReader::checksum(uint32_t i) const
{
    return static_cast<uint32_t>(read_le(entries_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 8, 4));
}

std::u16string RecordIndexReader::next_name(uint32_t i)
{
    // A launcher takes a name from any offset; read in order, one name
    // costs nothing beyond itself, and an index laid out otherwise than
    // tavril-pack writes it is refused rather than held whole.
    if (read_le(entries_, size_t(i) * RECORD_INDEX_ENTRY_SIZE + 12, 4) != at_)
        throw std::runtime_error("entry " + std::to_string(i + 1) +
                                 " of the record index does not take its name from right behind the one before, "
                                 "as tavril-pack writes it");
    std::u16string name;
    for (;;) {
        char unit[2];
        if (at_ + 2 > decoded_size_ || names_->read(unit, 2) != 2)
            throw std::runtime_error("the record index ends inside the name of entry " + std::to_string(i + 1));
        at_ += 2;
        char16_t c = static_cast<char16_t>(read_le(std::string_view(unit, 2), 0, 2));
        if (c == 0)
            return name;
        if (name.size() == RECORD_NAME_MAX_UNITS)
            throw std::runtime_error("entry " + std::to_string(i + 1) + " of the record index has a name over " +
                                     std::to_string(RECORD_NAME_MAX_UNITS) + " units");
        name += c;
    }
}

void RecordIndexReader::finish()
{
    char extra;
    if (at_ != decoded_size_ || names_->read(&extra, 1) != 0)
        throw std::runtime_error("the record index does not end behind its last name (" + std::to_string(at_) +
                                 " of " + std::to_string(decoded_size_) + " bytes)");
}

}  // namespace tavril
