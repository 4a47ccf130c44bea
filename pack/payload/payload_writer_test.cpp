// The payload writer: record bytes, the container around the frame, the
// frame's header fields, round trips through the decoder and determinism.
#include "pack/payload/payload_writer.h"
#include "pack/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tavril;

namespace {

// Builds the value from the highest byte down: for bytes 01 02 and width 2 it takes 02 first, then
// 02 << 8 | 01 = 0x0201. Indexing is not bounds checked, so at + width must lie within bytes. The
// cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the upper bits.
uint64_t read_le(std::string_view bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that b >> 4 is a valid index: 0xC2 gives digits[12] and
    // digits[2], "C2". A negative char would index before the table.
    for (unsigned char b : bytes) {
        out += out.empty() ? "" : " ";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The container's fields, checked against each other.
struct Container {
    // A view into the payload given to split_container, so that string must outlive the Container.
    std::string_view frame;
    size_t padding;
};

// Works from both ends towards the middle: magic in front, length field in the last eight bytes,
// frame and padding between. It returns a value, which rules out ASSERT_ macros, so a failed check
// is recorded and the function carries on.
Container split_container(std::string_view payload)
{
    EXPECT_GE(payload.size(), 3u + 8u);
    EXPECT_EQ(payload.substr(0, 3), "QVY");
    EXPECT_EQ(payload.size() % 8, 0u);
    uint64_t length = read_le(payload, payload.size() - 8, 8);
    // The length field counts what precedes it and not itself: a 5-byte frame gives 3 + 5 = 8, no
    // padding, and a payload of 16 bytes.
    EXPECT_EQ(length + 8, payload.size());
    // The frame ends where the decoder stops; the zero bytes behind it up to
    // the length field are the padding.
    std::string_view body = payload.substr(3, payload.size() - 3 - 8);
    size_t frame_size = ZSTD_findFrameCompressedSize(body.data(), body.size());
    EXPECT_FALSE(ZSTD_isError(frame_size)) << ZSTD_getErrorName(frame_size);
    // An error code is a huge size_t; used as a size it would wrap the subtraction below and make
    // substr throw. The whole body stands in for the frame instead.
    if (ZSTD_isError(frame_size))
        return {body, 0};
    size_t padding = body.size() - frame_size;
    EXPECT_LE(padding, 7u);
    EXPECT_EQ(body.substr(frame_size), std::string(padding, '\0'));
    return {body.substr(0, frame_size), padding};
}

// Decodes with the decoder's default parameters, as the launcher does.
std::string decode_frame(std::string_view frame)
{
    ZSTD_DCtx* d = ZSTD_createDCtx();
    std::string out;
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    // Zero means a frame was completely decoded and flushed. Starting at 1 makes an empty input,
    // for which the loop does not run, fail the check below.
    size_t result = 1;
    while (in.pos < in.size) {
        ZSTD_outBuffer o = {buffer.data(), buffer.size(), 0};
        result = ZSTD_decompressStream(d, &o, &in);
        // Leaves the loop rather than the function, so that the context is still freed below.
        if (ZSTD_isError(result)) {
            ADD_FAILURE() << ZSTD_getErrorName(result);
            break;
        }
        out.append(buffer.data(), o.pos);
    }
    EXPECT_EQ(result, 0u) << "frame incomplete";
    ZSTD_freeDCtx(d);
    return out;
}

// The fields of a zstd frame header that the tests check. window_size stays 0 for a single-segment
// frame, which carries no window byte.
struct FrameHeader {
    bool single_segment;
    bool content_size;
    bool checksum;
    unsigned dictionary_flag;
    uint64_t window_size;
};

// Read from the bytes, without asking the library.
FrameHeader parse_frame_header(std::string_view frame)
{
    // Four bytes of magic number, the descriptor, and at least one byte after it.
    EXPECT_GE(frame.size(), 6u);
    EXPECT_EQ(read_le(frame, 0, 4), 0xFD2FB528u);
    uint8_t descriptor = static_cast<uint8_t>(frame[4]);
    FrameHeader h;
    h.single_segment = descriptor & 0x20;
    // A single-segment frame has a content size field even when the two size bits are 0, so either
    // condition means the size is present.
    h.content_size = (descriptor >> 6) != 0 || h.single_segment;
    h.checksum = descriptor & 0x04;
    h.dictionary_flag = descriptor & 0x03;
    h.window_size = 0;
    if (!h.single_segment) {
        uint8_t w = static_cast<uint8_t>(frame[5]);
        // The upper five bits are an exponent above 10, the lower three add eighths of the base.
        // For w = 0x51: 81 >> 3 = 10 gives 1 << 20, and 81 & 7 = 1 adds 131072, making 1179648.
        uint64_t base = uint64_t(1) << (10 + (w >> 3));
        h.window_size = base + base / 8 * (w & 7);
    }
    return h;
}

// The same size and seed give the same text, so a test can rebuild content instead of storing it.
std::string pseudo_text(size_t size, uint32_t seed)
{
    // Words from a small vocabulary: compressible, but not trivially.
    static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ",
                                  "zeta ", "eta\t", "theta ", "iota ", "kappa\n"};
    std::string out;
    uint32_t x = seed;
    while (out.size() < size) {
        // Unsigned overflow wraps by definition and is part of the generator. The word is picked
        // from bits 16 and up, because the low bits repeat after short cycles.
        x = x * 1664525u + 1013904223u;
        out += words[(x >> 16) % 10];
        // Once in 256 steps a byte taken from the top of x is added, which may be NUL or above
        // 0x7F, so the content is not pure ASCII.
        if ((x & 0xFF) == 7)
            out += static_cast<char>(x >> 24);
    }
    out.resize(size);
    return out;
}

// Cheap settings for tests that do not depend on the compression level: a 1 MiB window and the
// default job size, with 0 threads meaning one per core.
CompressionSettings fast(int threads = 0)
{
    CompressionSettings s;
    s.level = 1;
    s.threads = threads;
    s.window_log = 20;
    s.long_distance_matching = false;
    return s;
}

class PayloadWriter : public ::testing::Test {
protected:
    // The record name is independent of the path on disk, so tests can use names with '\' or even
    // refused ones. With seen left empty, the writer looks up the size itself.
    PayloadEntry file(const std::u16string& name, const std::string& content)
    {
        fs::path path = dir_ / ("f" + std::to_string(counter_++));
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the writer opens it. Binary mode keeps '\n' from being translated, which would
        // change size and checksum.
        std::ofstream(path, std::ios::binary) << content;
        return {name, path, std::nullopt, true};
    }

    tavril::ScratchDir dir_{"tavril-writer"};
    int counter_ = 0;
};

}  // namespace

TEST(PayloadRecord, ExampleRecordBytes)
{
    EXPECT_EQ(hex(encode_record(u"x.txt", "abc")),
              "78 00 2E 00 74 00 78 00 74 00 00 00 "
              "03 00 00 00 00 00 00 00 "
              "C2 41 24 35 "
              "61 62 63");
}

TEST(PayloadRecord, EmptyContentHasChecksumZeroAndTheNextNameFollows)
{
    // The first record is 4 + 8 + 4 = 16 bytes with no content, and the second name starts right
    // behind it without alignment.
    std::string stream = encode_record(u"e", "") + encode_record(u"f", "1") + end_marker();
    EXPECT_EQ(hex(stream),
              "65 00 00 00 " "00 00 00 00 00 00 00 00 " "00 00 00 00 "
              "66 00 00 00 " "01 00 00 00 00 00 00 00 " "B7 EF DC 83 " "31 "
              "00 00");
}

TEST(PayloadRecord, ChecksumIsStandardCrc32AndSizeIs64Bits)
{
    // Eight different size bytes reveal a wrong byte order as well as a cut to 32 bits.
    std::string header = encode_record_header(u"a\\b", 0x0102030405060708ull, 0xCBF43926u);
    EXPECT_EQ(hex(header), "61 00 5C 00 62 00 00 00 08 07 06 05 04 03 02 01 26 39 F4 CB");
    // The checksum starts at 12: two bytes of name, two of terminator, eight of size.
    EXPECT_EQ(encode_record(u"d", "123456789").substr(12, 4), "\x26\x39\xF4\xCB");
}

TEST(PayloadRecord, NamesTheLauncherCannotTakeAreRefused)
{
    // The name with a NUL inside is built with an explicit length, since a plain literal would end
    // at the NUL. 1023 and 1024 units sit on either side of the limit.
    struct Case {
        std::u16string name;
        bool accepted;
    } cases[] = {
        {u"", false},
        {std::u16string(u"a\0b", 3), false},
        {std::u16string(1023, u'n'), true},
        {std::u16string(1024, u'n'), false},
        {u"\\lead", false},
        {u"trail\\", false},
        {u"dir\\file.exe", true},
        {u"\u00e9\u4e2d", true},
    };
    for (const Case& c : cases) {
        if (c.accepted)
            EXPECT_NO_THROW(encode_record_header(c.name, 0, 0)) << c.name.size();
        else
            EXPECT_THROW(encode_record_header(c.name, 0, 0), std::invalid_argument) << c.name.size();
    }
}

TEST(PayloadContainer, PaddingAndLengthFieldForEveryFrameLengthModEight)
{
    // Seventeen lengths cover each remainder at least twice. wrap_frame does not look inside the
    // frame, so filler bytes will do.
    for (size_t f = 0; f < 17; ++f) {
        std::string frame(f, '\xAB');
        std::string payload = wrap_frame(frame);
        // For f = 6, 9 % 8 = 1 gives 7 bytes of padding, a length field of 16 and a payload of 24
        // bytes.
        size_t padding = (8 - (3 + f) % 8) % 8;
        ASSERT_EQ(payload.size(), 3 + f + padding + 8) << f;
        EXPECT_EQ(payload.substr(0, 3), "QVY");
        EXPECT_EQ(payload.substr(3, f), frame);
        EXPECT_EQ(payload.substr(3 + f, padding), std::string(padding, '\0')) << f;
        EXPECT_EQ(read_le(payload, 3 + f + padding, 8), 3 + f + padding) << f;
    }
}

TEST(PayloadContainer, FrameHeaderHasNoContentSizeNoChecksumAndABoundedWindow)
{
    std::string stream = encode_record(u"a", pseudo_text(300000, 1)) + end_marker();
    struct Case {
        int window_log;
        bool ldm;
    } cases[] = {{27, true}, {27, false}, {20, false}, {10, false}};
    for (const Case& c : cases) {
        CompressionSettings s = fast();
        s.window_log = c.window_log;
        s.long_distance_matching = c.ldm;
        std::string payload = payload_from_record_stream(stream, s);
        Container parts = split_container(payload);
        FrameHeader h = parse_frame_header(parts.frame);
        EXPECT_FALSE(h.single_segment) << c.window_log;
        EXPECT_FALSE(h.content_size) << c.window_log;
        EXPECT_FALSE(h.checksum) << c.window_log;
        EXPECT_EQ(h.dictionary_flag, 0u);
        // An upper bound, not equality: the stream is only 300018 bytes and its size is pledged,
        // so zstd may choose a smaller window than the 2^27 asked for.
        EXPECT_LE(h.window_size, uint64_t(1) << c.window_log) << c.window_log;
        EXPECT_EQ(decode_frame(parts.frame), stream) << c.window_log;
    }
}

TEST(PayloadContainer, WindowLogOutsideTheDecoderLimitIsRefused)
{
    // One above the highest and one below the lowest accepted value; the FrameCompressor
    // constructor throws before anything is compressed.
    for (int log : {28, 9}) {
        CompressionSettings s = fast();
        s.window_log = log;
        EXPECT_THROW(payload_from_record_stream(end_marker(), s), std::invalid_argument) << log;
    }
}

TEST_F(PayloadWriter, FrameDecodesToTheRecordStreamInEntryOrder)
{
    // A file larger than the writer's read chunk, an empty one, and a name
    // outside ASCII.
    std::string big = pseudo_text(2'500'000, 7);
    std::vector<PayloadEntry> entries = {
        file(u"main.exe", "MZ main"),
        file(u"lib\\big.dat", big),
        file(u"empty", ""),
        file(u"d\\\u00fcml\u00e4ut.txt", "text"),
    };
    std::string expected = encode_record(u"main.exe", "MZ main") + encode_record(u"lib\\big.dat", big) +
                           encode_record(u"empty", "") + encode_record(u"d\\\u00fcml\u00e4ut.txt", "text") +
                           end_marker();

    std::vector<std::pair<uint64_t, uint64_t>> calls;
    std::ostringstream out;
    PayloadSummary summary = write_payload(out, entries, fast(), [&](uint64_t done, uint64_t total) {
        calls.emplace_back(done, total);
    });
    std::string payload = out.str();

    Container parts = split_container(payload);
    EXPECT_EQ(decode_frame(parts.frame), expected);
    EXPECT_EQ(summary.records, 4u);
    EXPECT_EQ(summary.record_stream_bytes, expected.size());
    EXPECT_EQ(summary.frame_bytes, parts.frame.size());
    EXPECT_EQ(summary.payload_bytes, payload.size());

    // Progress never goes back and ends at the whole stream.
    ASSERT_GE(calls.size(), 2u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, expected.size());
        if (i > 0) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, expected.size());

    // Both ways of making a payload agree on the same stream.
    EXPECT_EQ(payload_from_record_stream(expected, fast()), payload);
}

TEST_F(PayloadWriter, SameInputGivesSameBytesWhateverTheThreadCount)
{
    // 14 MB in jobs of 1 MiB: fourteen jobs, so that the workers really
    // split the input.
    std::vector<PayloadEntry> entries = {file(u"a.exe", pseudo_text(9'000'000, 3)),
                                         file(u"b", pseudo_text(5'000'000, 4))};
    struct Case {
        int level;
        int window_log;
        bool ldm;
    } cases[] = {{1, 20, false}, {3, 22, true}};
    for (const Case& c : cases) {
        auto payload = [&](int threads, int job_size) {
            CompressionSettings s;
            s.level = c.level;
            s.window_log = c.window_log;
            s.long_distance_matching = c.ldm;
            s.threads = threads;
            s.job_size = job_size;
            std::ostringstream out;
            write_payload(out, entries, s);
            return out.str();
        };
        const std::string first = payload(1, 1 << 20);
        // 0 takes one worker per core, and the final 1 repeats the reference run. Comparing inside
        // EXPECT_TRUE avoids printing megabytes of binary on a mismatch.
        for (int threads : {2, 3, 0, 1})
            EXPECT_TRUE(payload(threads, 1 << 20) == first) << "level " << c.level << ", " << threads << " threads";
        // The job size is a setting of the output, unlike the thread count:
        // the whole input as one job compresses differently.
        EXPECT_FALSE(payload(2, 64 << 20) == first) << "level " << c.level << ": the jobs did not split the input";
    }
}

TEST_F(PayloadWriter, UnreadableSourcesAndEmptyListsAreRefused)
{
    std::ostringstream out;
    // The missing file comes second, yet it is found while sizes are summed, before the container
    // header is written.
    std::vector<PayloadEntry> missing = {file(u"ok", "x"), {u"gone", dir_ / "no-such-file", std::nullopt, true}};
    try {
        write_payload(out, missing, fast());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message must carry the source path, not the record name "gone".
        EXPECT_NE(std::string(e.what()).find("no-such-file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(write_payload(out, {}, fast()), std::invalid_argument);
    // The file exists under a plain name on disk, so the refusal comes from the record name alone.
    EXPECT_THROW(write_payload(out, {file(u"bad\\", "x")}, fast()), std::invalid_argument);
}
