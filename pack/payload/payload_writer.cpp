#include "pack/payload/payload_writer.h"

#include "pack/base/little_endian.h"
#include "pack/files/file_io.h"
#include "payload/payload_format.h"

#include <zlib.h>
// For ZSTD_getFrameProgression, which the progress line reads.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavril {

namespace {

// Reads and compression input move in pieces of this size; nothing holds a
// whole file.
constexpr size_t READ_CHUNK = 1 << 20;

uint32_t crc32_update(uint32_t crc, const char* data, size_t size)
{
    return static_cast<uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

std::string name_for_message(const std::u16string& name)
{
    std::string out;
    for (char16_t unit : name)
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// A name the launcher can store and append: not empty (that would be the end
// marker), no 0x0000 inside (it would end the name early), no leading or
// trailing '\', and short enough for the launcher's name buffer.
void check_name(const std::u16string& name)
{
    const char* fault = nullptr;
    if (name.empty())
        fault = "is empty";
    else if (name.find(u'\0') != std::u16string::npos)
        fault = "contains a NUL unit";
    else if (name.size() > RECORD_NAME_MAX_UNITS)
        fault = "is longer than 1023 UTF-16 units";
    else if (name.front() == u'\\' || name.back() == u'\\')
        fault = "begins or ends with '\\'";
    if (fault)
        throw std::invalid_argument("payload record name '" + name_for_message(name) + "' " + fault);
}

void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// Wraps the output in the container while the frame streams through: header
// first, frame bytes as they come, then padding and length field at finish().
class ContainerSink {
public:
    explicit ContainerSink(const PayloadSink& out) : out_(out)
    {
        const char header[PAYLOAD_HEADER_SIZE] = {static_cast<char>(PAYLOAD_MAGIC_0),
                                                  static_cast<char>(PAYLOAD_MAGIC_1),
                                                  static_cast<char>(PAYLOAD_FLAG_ZSTD)};
        put(header, sizeof header);
    }

    void frame_bytes(const char* data, size_t size)
    {
        put(data, size);
        frame_size_ += size;
    }

    // Returns T.
    uint64_t finish()
    {
        uint64_t length = PAYLOAD_HEADER_SIZE + frame_size_;
        std::string tail(static_cast<size_t>((PAYLOAD_ALIGNMENT - length % PAYLOAD_ALIGNMENT) % PAYLOAD_ALIGNMENT), '\0');
        length += tail.size();
        append_le(tail, length, PAYLOAD_LENGTH_FIELD_SIZE);
        put(tail.data(), tail.size());
        return length + PAYLOAD_LENGTH_FIELD_SIZE;
    }

    uint64_t frame_size() const { return frame_size_; }

private:
    void put(const char* data, size_t size)
    {
        if (size > 0)
            out_(data, size);
    }

    const PayloadSink& out_;
    uint64_t frame_size_ = 0;
};

// One zstd frame, fed piece by piece. Always multithreaded (at least one
// worker): zstd's output then depends only on level, window and input, not on
// the number of workers, whereas the single-threaded mode produces different
// bytes.
class FrameCompressor {
public:
    // stream_size: the exact length of the record stream that will be fed.
    FrameCompressor(const CompressionSettings& settings, uint64_t stream_size, ContainerSink& sink)
        : cctx_(ZSTD_createCCtx()), sink_(sink), out_buffer_(ZSTD_CStreamOutSize())
    {
        const int min_window_log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
        const int max_window_log = PAYLOAD_MAX_WINDOW_LOG;
        if (settings.window_log < min_window_log || settings.window_log > max_window_log)
            throw std::invalid_argument("window log must be between " + std::to_string(min_window_log) +
                                        " and " + std::to_string(max_window_log));
        if (settings.threads < 0)
            throw std::invalid_argument("thread count must not be negative");
        if (!cctx_)
            throw std::runtime_error("zstd: cannot create a compression context");
        ZSTD_CCtx* c = cctx_.get();
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, settings.level), "compression level");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, settings.window_log), "window log");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching,
                                          settings.long_distance_matching ? 1 : 0),
                   "long distance matching");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0), "content size flag");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0), "checksum flag");
        int workers = settings.threads;
        if (workers == 0)
            workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, workers),
                   "worker threads (this libzstd lacks multithreading)");
        // The bytes depend on the job size, never on the worker count.
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, settings.job_size), "job size");
        // Known in advance, the size lets zstd shrink the window of a small
        // stream (less decoder memory for the launcher) and makes it check
        // that exactly that much was fed. It is not written into the frame.
        check_zstd(ZSTD_CCtx_setPledgedSrcSize(c, stream_size), "stream size");
    }

    void feed(const char* data, size_t size) { run(data, size, ZSTD_e_continue); }
    void end() { run(nullptr, 0, ZSTD_e_end); }

    // Called after every step with the bytes of input compressed so far: the
    // workers lag behind what was fed, most of all while the frame is ended.
    void on_progress(std::function<void(uint64_t)> hook) { progress_ = std::move(hook); }

private:
    void run(const char* data, size_t size, ZSTD_EndDirective mode)
    {
        ZSTD_inBuffer in = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer out = {out_buffer_.data(), out_buffer_.size(), 0};
            size_t remaining = ZSTD_compressStream2(cctx_.get(), &out, &in, mode);
            check_zstd(remaining, "compression failed");
            sink_.frame_bytes(out_buffer_.data(), out.pos);
            if (progress_)
                progress_(ZSTD_getFrameProgression(cctx_.get()).consumed);
            bool done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
            if (done)
                return;
        }
    }

    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx_;
    ContainerSink& sink_;
    std::vector<char> out_buffer_;
    std::function<void(uint64_t)> progress_;
};

// Reads the whole file through buffer, calling take for each piece; returns
// the number of bytes read.
template <typename Take>
uint64_t read_in_chunks(const PayloadEntry& entry, std::vector<char>& buffer, Take take)
{
    InputFile in(entry.source, entry.through_link, entry.seen ? &*entry.seen : nullptr);
    uint64_t total = 0;
    for (size_t got; (got = in.read(buffer.data(), buffer.size())) > 0;) {
        take(buffer.data(), got);
        total += got;
    }
    return total;
}

uint64_t record_header_size(const PayloadEntry& entry)
{
    return 2 * (entry.name.size() + 1) + RECORD_SIZE_FIELD + RECORD_CHECKSUM_FIELD;
}

}  // namespace

std::string encode_record_header(const std::u16string& name, uint64_t size, uint32_t crc32)
{
    check_name(name);
    std::string out;
    out.reserve(2 * (name.size() + 1) + RECORD_SIZE_FIELD + RECORD_CHECKSUM_FIELD);
    for (char16_t unit : name)
        append_le(out, unit, 2);
    append_le(out, 0, 2);
    append_le(out, size, RECORD_SIZE_FIELD);
    append_le(out, crc32, RECORD_CHECKSUM_FIELD);
    return out;
}

std::string encode_record(const std::u16string& name, std::string_view content)
{
    uint32_t crc = crc32_update(0, content.data(), content.size());
    return encode_record_header(name, content.size(), crc).append(content);
}

std::string end_marker()
{
    return std::string(2, '\0');
}

std::string wrap_frame(std::string_view frame)
{
    std::string out;
    PayloadSink to_string = [&](const char* data, size_t size) { out.append(data, size); };
    ContainerSink sink(to_string);
    sink.frame_bytes(frame.data(), frame.size());
    sink.finish();
    return out;
}

std::string payload_from_record_stream(std::string_view record_stream,
                                       const CompressionSettings& settings)
{
    std::string out;
    PayloadSink to_string = [&](const char* data, size_t size) { out.append(data, size); };
    ContainerSink sink(to_string);
    FrameCompressor compressor(settings, record_stream.size(), sink);
    // Streamed like write_payload (pieces, then the end), so that equal
    // record streams give equal payloads whichever way they were made.
    for (size_t at = 0; at < record_stream.size(); at += READ_CHUNK) {
        size_t n = std::min(READ_CHUNK, record_stream.size() - at);
        compressor.feed(record_stream.data() + at, n);
    }
    compressor.end();
    sink.finish();
    return out;
}

namespace {

uint64_t source_size(const PayloadEntry& entry)
{
    if (entry.seen)
        return entry.seen->size;
    std::optional<FileFacts> facts = file_facts(entry.source, true);
    if (!facts)
        throw std::runtime_error(shown(entry.source) + ": cannot read its size: no such file");
    return facts->size;
}

}  // namespace

uint64_t record_stream_size(const std::vector<PayloadEntry>& entries)
{
    uint64_t total = end_marker().size();
    for (const PayloadEntry& entry : entries)
        total += record_header_size(entry) + source_size(entry);
    return total;
}

PayloadSummary write_payload(std::ostream& out, const std::vector<PayloadEntry>& entries,
                             const CompressionSettings& settings, const ProgressCallback& progress)
{
    PayloadSink to_stream = [&](const char* data, size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        if (!out)
            throw std::runtime_error("cannot write the payload");
    };
    return write_payload(to_stream, entries, settings, progress);
}

PayloadSummary write_payload(const PayloadSink& out, const std::vector<PayloadEntry>& entries,
                             const CompressionSettings& settings, const ProgressCallback& progress)
{
    if (entries.empty())
        throw std::invalid_argument("a payload needs at least one file: the first one is started");

    // The total for progress, from the sizes as they are now; a file that
    // changes later is caught while it is read.
    PayloadSummary summary;
    std::vector<uint64_t> sizes;
    sizes.reserve(entries.size());
    uint64_t total = end_marker().size();
    for (const PayloadEntry& entry : entries) {
        check_name(entry.name);
        uint64_t size = source_size(entry);
        sizes.push_back(size);
        total += record_header_size(entry) + size;
    }

    ContainerSink sink(out);
    FrameCompressor compressor(settings, total, sink);
    std::vector<char> buffer(READ_CHUNK);
    uint64_t done = 0;
    if (progress) {
        progress(0, total);
        compressor.on_progress([&](uint64_t consumed) { progress(consumed, total); });
    }

    for (size_t i = 0; i < entries.size(); ++i) {
        const PayloadEntry& entry = entries[i];
        // The checksum precedes the content, so each file is read twice: once
        // for its CRC-32, once into the compressor. The second pass checks
        // that the file did not change in between.
        uint32_t crc = 0;
        uint64_t size = read_in_chunks(entry, buffer, [&](const char* data, size_t n) {
            crc = crc32_update(crc, data, n);
        });
        if (size != sizes[i])
            throw std::runtime_error(shown(entry.source) + ": changed size while being read");

        std::string header = encode_record_header(entry.name, size, crc);
        compressor.feed(header.data(), header.size());
        done += header.size();

        uint32_t crc_again = 0;
        uint64_t size_again = read_in_chunks(entry, buffer, [&](const char* data, size_t n) {
            crc_again = crc32_update(crc_again, data, n);
            compressor.feed(data, n);
            done += n;
        });
        if (size_again != size || crc_again != crc)
            throw std::runtime_error(shown(entry.source) + ": changed while being read");
        summary.records += 1;
        summary.sizes.push_back(size);
        summary.checksums.push_back(crc);
    }

    std::string marker = end_marker();
    compressor.feed(marker.data(), marker.size());
    done += marker.size();
    compressor.end();
    summary.payload_bytes = sink.finish();
    summary.frame_bytes = sink.frame_size();
    summary.record_stream_bytes = done;
    if (progress)
        progress(total, total);
    return summary;
}

}  // namespace tavril
