// The payload reader over one linked-in fixture payload per test executable.
// The build says which fixture this is:
//   FIXTURE_GOOD      the payload decodes to FIXTURE_STREAM (a file)
//   FIXTURE_REFILLS   ... which spans several staging buffer refills
//   FIXTURE_EXAMPLE   ... and holds the one x.txt record
//   FIXTURE_BROKEN    decoding stops after the first N bytes of FIXTURE_STREAM,
//                     N written in the file FIXTURE_PREFIX
//   FIXTURE_BAD_HEADER, FIXTURE_UNDECODABLE  refused before any byte is handed out
// Failing reads end the process, so they run as cases in a child process.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "payload/payload_reader.h"
#include "tests/support/process_runner.h"

// Decoder calls are counted by wrapping the library function at link time.
static int decoder_calls;
extern "C" size_t __real_ZSTD_decompressStream(ZSTD_DStream*, ZSTD_outBuffer*, ZSTD_inBuffer*);
extern "C" size_t __wrap_ZSTD_decompressStream(ZSTD_DStream* d, ZSTD_outBuffer* out, ZSTD_inBuffer* in)
{
    ++decoder_calls;
    return __real_ZSTD_decompressStream(d, out, in);
}

static const char* const decode_error = "Error, couldn't decode attached data.\r\n";

#if defined(FIXTURE_STREAM)
static std::string read_fixture(const wchar_t* relative)
{
    std::wstring path = build_tree_path(relative);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        ADD_FAILURE() << "cannot open " << narrow_utf8(path);
    return read_file(path);
}

static const std::string& expected_stream()
{
    static const std::string bytes = read_fixture(FIXTURE_STREAM);
    return bytes;
}

// Reads count bytes in requests of the given sizes, cycled, the last one cut
// to what is left.
static std::string read_in_requests(uint64_t count, const std::vector<uint64_t>& sizes)
{
    std::string out(static_cast<size_t>(count), '\0');
    uint64_t done = 0;
    for (size_t i = 0; done < count; ++i) {
        uint64_t n = std::min(sizes[i % sizes.size()], count - done);
        payload_read(&out[static_cast<size_t>(done)], n);
        done += n;
    }
    return out;
}

// Reads the first count bytes and says on standard error if they differ from
// the expected stream, so that a case that ends the process later shows it.
static void read_and_check(uint64_t count)
{
    const std::string& expected = expected_stream();
    std::string got = read_in_requests(count, {4093});
    if (got != expected.substr(0, got.size())) {
        fprintf(stderr, "content differs\n");
        fflush(stderr);
    }
}
#endif

#if defined(FIXTURE_GOOD)

// The whole stream, then extra bytes (first argument) that are not there.
TAVRIL_CASE(read_past_end)
{
    payload_open();
    read_and_check(expected_stream().size());
    fprintf(stderr, "stream read\n");
    fflush(stderr);
    unsigned char extra[2];
    payload_read(extra, wcstoull(argv[0], nullptr, 10));
    fprintf(stderr, "read past the end returned\n");
    exit(0);
}

TEST(PayloadReader, RequestsOfAnySizeYieldExactlyTheRecordStream)
{
    const std::string& expected = expected_stream();
    ASSERT_GE(expected.size(), 2u);
    const std::vector<std::vector<uint64_t>> patterns = {
        {1},
        {2},
        {3, 5, 7, 11, 4093},
        {131071},
        {131072},
        {131073},
        {1, 131072},              // every request after the first spans a refill
        {262144 + 17, 2, 65536},
        {expected.size()},        // all at once
    };
    for (const std::vector<uint64_t>& sizes : patterns) {
        payload_open();
        std::string got = read_in_requests(expected.size(), sizes);
        payload_close();
        EXPECT_TRUE(got == expected) << "first request size " << sizes[0];
    }
}

TEST(PayloadReader, ReadingPastTheEndOfTheStreamEndsTheProcess)
{
    for (const wchar_t* extra : {L"1", L"2"}) {
        ProcessResult r = run_case("read_past_end", extra);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, decode_error);
        EXPECT_EQ(r.err, "stream read\r\n");
    }
}

#endif  // FIXTURE_GOOD

#if defined(FIXTURE_REFILLS)
TEST(PayloadReader, ARequestForExactlyTheBufferedRestMakesNoDecoderCall)
{
    const std::string& expected = expected_stream();
    ASSERT_GT(expected.size(), 2 * STAGING_BUFFER_SIZE);
    payload_open();
    std::string got(STAGING_BUFFER_SIZE + 1, '\0');
    payload_read(&got[0], 1);
    int calls = decoder_calls;
    // The first call filled the staging buffer: its rest needs no new call.
    payload_read(&got[1], STAGING_BUFFER_SIZE - 1);
    EXPECT_EQ(decoder_calls, calls);
    payload_read(&got[STAGING_BUFFER_SIZE], 1);
    EXPECT_EQ(decoder_calls, calls + 1);
    payload_close();
    EXPECT_TRUE(got == expected.substr(0, got.size()));
}
#endif

#if defined(FIXTURE_EXAMPLE)
TEST(PayloadReader, ExampleRecordReadAsTheUnpackingStepDoes)
{
    payload_open();
    std::u16string name;
    for (;;) {
        char16_t unit;
        payload_read(&unit, 2);
        if (unit == 0)
            break;
        name += unit;
    }
    uint64_t size = 0;
    uint32_t checksum = 0;
    payload_read(&size, 8);
    payload_read(&checksum, 4);
    char content[3];
    payload_read(content, 3);
    char16_t end = 0xFFFF;
    payload_read(&end, 2);
    payload_close();
    EXPECT_TRUE(name == u"x.txt");
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(checksum, 0x352441C2u);
    EXPECT_EQ(std::string(content, 3), "abc");
    EXPECT_EQ(end, 0);
}
#endif

#if defined(FIXTURE_BROKEN)
// The bytes before the break, then one more.
TAVRIL_CASE(read_into_break)
{
    std::string prefix = read_fixture(FIXTURE_PREFIX);
    uint64_t count = strtoull(prefix.c_str(), nullptr, 10);
    payload_open();
    read_and_check(count);
    fprintf(stderr, "%llu bytes before the break\n", static_cast<unsigned long long>(count));
    fflush(stderr);
    unsigned char byte;
    payload_read(&byte, 1);
    exit(0);
}

TEST(PayloadReader, EndsTheProcessWhenTheReaderReachesTheBreak)
{
    ProcessResult r = run_case("read_into_break");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, decode_error);
    // Everything before the break came out intact.
    std::string prefix = read_fixture(FIXTURE_PREFIX);
    EXPECT_EQ(r.err, prefix + " bytes before the break\r\n");
    EXPECT_GT(strtoull(prefix.c_str(), nullptr, 10), uint64_t(STAGING_BUFFER_SIZE));
}
#endif

#if defined(FIXTURE_BAD_HEADER) || defined(FIXTURE_UNDECODABLE)
TAVRIL_CASE(open_and_read_one_byte)
{
    payload_open();
    fprintf(stderr, "opened\n");
    fflush(stderr);
    unsigned char byte;
    payload_read(&byte, 1);
    fprintf(stderr, "read\n");
    exit(0);
}
#endif

#if defined(FIXTURE_BAD_HEADER)
TEST(PayloadReader, WrongHeaderByteIsRefusedByOpen)
{
    ProcessResult r = run_case("open_and_read_one_byte");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(r.err, "");
}
#endif

#if defined(FIXTURE_UNDECODABLE)
TEST(PayloadReader, FirstReadEndsTheProcessBeforeAnyByteIsHandedOut)
{
    ProcessResult r = run_case("open_and_read_one_byte");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, decode_error);
    EXPECT_EQ(r.err, "opened\r\n");
}
#endif
