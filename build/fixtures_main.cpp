// tavril-fixtures: writes the payloads that the Windows tests link in, good
// and broken, into the folder given on the command line. Next to each good
// payload NAME.payload lies NAME.stream, its uncompressed record stream; next
// to a payload that breaks part-way, NAME.prefix holds how many bytes of the
// multi-record stream come out before the break.
#include "build/payload_writer.h"

#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavril;

namespace {

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
}

// Fixed content from a fixed seed, so that the fixtures never change.
class Bytes {
public:
    explicit Bytes(uint64_t seed) : state_(seed) {}

    std::string random(size_t size)
    {
        std::string out(size, '\0');
        for (char& c : out)
            c = static_cast<char>(next() >> 56);
        return out;
    }

    std::string text(size_t size)
    {
        static const char* words[] = {"payload ", "record ", "stream\r\n", "frame ", "window ",
                                      "block ", "staging ", "buffer ", "decoder\r\n", "name "};
        std::string out;
        while (out.size() < size)
            out += words[next() % 10];
        out.resize(size);
        return out;
    }

private:
    uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t state_;
};

// Many records whose boundaries fall at awkward places relative to the
// decoder's 128 KiB output steps: empty contents (two in a row), contents
// that span several steps (incompressible, run-length and text blocks), a
// name of the longest length the launcher takes, a name outside ASCII.
std::string multi_record_stream()
{
    Bytes bytes(0x9E3779B97F4A7C15ull);
    std::u16string long_name = u"deep\\";
    long_name += std::u16string(1023 - long_name.size(), u'n');
    std::string s;
    s += encode_record(u"main.exe", bytes.random(5000));
    s += encode_record(u"empty-1", "");
    s += encode_record(u"empty-2", "");
    s += encode_record(u"zeros.bin", std::string(2 * 131072 + 5, '\0'));
    s += encode_record(long_name, "seventeen bytes!!");
    s += encode_record(u"random.bin", bytes.random(400000));
    s += encode_record(u"text\\notes.txt", bytes.text(250001));
    s += encode_record(u"one", "1");
    s += encode_record(u"\u00fcber\\\u65e5\u672c.txt", bytes.text(131072));
    s += encode_record(u"empty-3", "");
    s += end_marker();
    return s;
}

// Block types of the frame format used here; type 3 is reserved.
enum BlockType : uint32_t { RAW_BLOCK = 0, RLE_BLOCK = 1, RESERVED_BLOCK = 3 };

// Offsets of the blocks of a frame written by the writer (no content size, no
// dictionary id, window descriptor present).
std::vector<size_t> block_offsets(const std::string& frame)
{
    const uint8_t descriptor = static_cast<uint8_t>(frame.at(4));
    if (descriptor != 0)
        throw std::runtime_error("unexpected frame header descriptor");
    std::vector<size_t> offsets;
    size_t at = 6;
    for (;;) {
        offsets.push_back(at);
        uint32_t header = static_cast<uint8_t>(frame.at(at)) | static_cast<uint8_t>(frame.at(at + 1)) << 8 |
                          static_cast<uint8_t>(frame.at(at + 2)) << 16;
        bool last = header & 1;
        unsigned type = (header >> 1) & 3;
        size_t size = header >> 3;
        at += 3 + (type == RLE_BLOCK ? 1 : size);  // a run-length block stores one byte
        if (last)
            return offsets;
    }
}

// What the launcher's reader does with a payload body: decoder calls into a
// 128 KiB buffer while input is left or the last call filled the buffer.
struct ReaderRun {
    uint64_t handed_out = 0;   // bytes before the reader gives up
    bool decoder_error = false;
    // A call that found all input consumed still produced bytes, because the
    // call before it had filled the buffer.
    bool needed_pending_output = false;
};

ReaderRun run_reader(const std::string& body)
{
    ZSTD_DCtx* d = ZSTD_createDCtx();
    std::vector<char> buffer(131072);
    ZSTD_inBuffer in = {body.data(), body.size(), 0};
    ReaderRun run;
    bool pending = false;
    while (in.pos < in.size || pending) {
        bool input_was_used_up = in.pos == in.size;
        ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
        size_t result = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(result)) {
            run.decoder_error = true;
            break;
        }
        run.handed_out += out.pos;
        if (input_was_used_up && out.pos > 0)
            run.needed_pending_output = true;
        pending = out.pos == out.size;
    }
    ZSTD_freeDCtx(d);
    return run;
}

std::string frame_of(const std::string& payload)
{
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = length << 8 | static_cast<uint8_t>(payload[payload.size() - 8 + i]);
    std::string body = payload.substr(3, length - 3);
    size_t frame_size = ZSTD_findFrameCompressedSize(body.data(), body.size());
    if (ZSTD_isError(frame_size))
        throw std::runtime_error("payload without a frame");
    return body.substr(0, frame_size);
}

void append_block_header(std::string& frame, bool last, BlockType type, size_t size)
{
    uint32_t header = (last ? 1u : 0u) | type << 1 | static_cast<uint32_t>(size) << 3;
    frame += static_cast<char>(header & 0xFF);
    frame += static_cast<char>((header >> 8) & 0xFF);
    frame += static_cast<char>((header >> 16) & 0xFF);
}

// Built by hand, independent of the compressor: a header declaring a window
// of 2^28 bytes, then the content as one raw last block.
std::string frame_with_window_2_28(const std::string& content)
{
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\x00';                             // no content size, checksum or dictionary
    frame += static_cast<char>((28 - 10) << 3);  // exponent 18, mantissa 0
    append_block_header(frame, true, RAW_BLOCK, content.size());
    return frame + content;
}

void write_fixtures(const fs::path& dir)
{
    fs::create_directories(dir);
    CompressionSettings settings;  // what tavril-pack uses by default

    auto good = [&](const std::string& name, const std::string& stream) {
        std::string payload = payload_from_record_stream(stream, settings);
        write_file(dir / (name + ".stream"), stream);
        write_file(dir / (name + ".payload"), payload);
        return payload;
    };

    const std::string multi_stream = multi_record_stream();
    const std::string multi = good("multi", multi_stream);
    good("end_only", end_marker());
    const std::string example_stream = encode_record(u"x.txt", "abc") + end_marker();
    const std::string example = good("example", example_stream);

    // Each of the three header bytes wrong on its own; the rest intact.
    const char* header_names[] = {"bad_magic_q", "bad_magic_v", "bad_flag"};
    for (size_t i = 0; i < 3; ++i) {
        std::string p = example;
        p[i] = i == 2 ? 'N' : static_cast<char>(p[i] ^ 0x20);
        write_file(dir / (std::string(header_names[i]) + ".payload"), p);
    }

    std::string frame = frame_of(multi);
    std::vector<size_t> blocks = block_offsets(frame);
    if (blocks.size() < 3)
        throw std::runtime_error("multi-record frame has too few blocks");

    // The multi-record frame cut after a whole block, with nothing behind it
    // (no padding, no length field), at the first cut where the decoder still
    // holds output for the reader when all input is consumed. The reader must
    // hand that out, then stop with the input used up.
    bool cut_found = false;
    for (size_t k = 1; k < blocks.size() && !cut_found; ++k) {
        std::string body = frame.substr(0, blocks[k]);
        ReaderRun run = run_reader(body);
        if (run.needed_pending_output && !run.decoder_error) {
            write_file(dir / "truncated.payload", "QVY" + body);
            write_file(dir / "truncated.prefix", std::to_string(run.handed_out));
            cut_found = true;
        }
    }
    if (!cut_found)
        throw std::runtime_error("no cut of the multi-record frame leaves output pending");

    // The middle block gets the reserved block type, which every decoder
    // refuses; the blocks before it decode.
    frame[blocks[blocks.size() / 2]] |= RESERVED_BLOCK << 1;
    std::string damaged = wrap_frame(frame);
    ReaderRun run = run_reader(damaged.substr(3));
    if (!run.decoder_error || run.handed_out >= multi_stream.size())
        throw std::runtime_error("the damaged frame still decodes");
    write_file(dir / "damaged.payload", damaged);
    write_file(dir / "damaged.prefix", std::to_string(run.handed_out));

    write_file(dir / "window_2_28.payload", wrap_frame(frame_with_window_2_28(example_stream)));

    // Records and no end marker: reading on runs into the padding.
    const std::string unterminated = encode_record(u"a.exe", "MZ") + encode_record(u"b", "bee");
    good("no_end_marker", unterminated);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavril-fixtures FOLDER\n");
        return 2;
    }
    try {
        write_fixtures(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavril-fixtures: %s\n", e.what());
        return 1;
    }
    return 0;
}
