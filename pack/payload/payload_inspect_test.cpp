#include "pack/payload/payload_inspect.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <random>
#include <sstream>

#include "pack/image/pe_image.h"
#include "pack/payload/payload_writer.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::test::TempDir;
using tavril::test::write_file;

namespace {

// Writes the low byte first, without the packer's own helper: le(14, 2) is the bytes 14 and 0.
std::string le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string decompress_whole(std::string_view frame)
{
    std::string out;
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    size_t result;
    do {
        ZSTD_outBuffer o = {buffer.data(), buffer.size(), 0};
        result = ZSTD_decompressStream(d, &o, &in);
        if (ZSTD_isError(result))
            break;
        out.append(buffer, 0, o.pos);
    } while (result != 0);
    ZSTD_freeDCtx(d);
    EXPECT_FALSE(ZSTD_isError(result)) << ZSTD_getErrorName(result);
    return out;
}

// A small payload with padding in front of its length field.
std::string small_payload()
{
    // Each round adds one "d" until header and frame do not end on a multiple of 8. The container
    // test needs at least one padding byte there: it changes the byte after the frame in one case
    // and drops the padding in another.
    for (std::string text = "abc";; text += "d") {
        std::string payload = tavril::payload_from_record_stream(
            tavril::encode_record(u"App.exe", "MZ program") + tavril::encode_record(u"x.txt", text) + tavril::end_marker(),
            tavril::CompressionSettings{3, 1});
        if ((3 + ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3)) % 8 != 0)
            return payload;
    }
}

// Only std::runtime_error is turned into text; another exception type passes through and fails the
// test.
std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// A record as encode_record writes it, but with any name at all.
std::string raw_record(const std::u16string& name, const std::string& content)
{
    std::string r;
    for (char16_t unit : name)
        r += le(unit, 2);
    // Behind the name come its zero unit (2 bytes), the content size (8) and the CRC-32 (4). With
    // "a.exe" the content therefore starts at 10 + 2 + 12 = 24.
    r += le(0, 2) + le(content.size(), 8);
    r += le(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()), 4);
    return r + content;
}

// The record stream of a packed folder, decoded by zstd alone and compared
// with one written out by hand from the folder's files.
TEST(PayloadInspect, PackedFolderDecodesToTheRecordStreamOfItsFiles)
{
    TempDir t;
    const fs::path app = t / "app";
    std::string program = tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    // Larger than the reader's 64 KiB pieces, so this content arrives in five reads: 4 * 65536 =
    // 262144 bytes, then 37856.
    std::string big(300000, '\0');
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random() % 16);
    write_file(app / "Main.exe", program);
    write_file(app / "caf\xC3\xA9.txt", "abc");
    write_file(app / "data/big.bin", big);
    write_file(app / "data/empty", "");

    // The entries as the folder's scan gives them: the main executable first.
    std::vector<tavril::PayloadEntry> entries = {{u"Main.exe", app / "Main.exe"},
                                                 {u"caf\u00E9.txt", app / "caf\xC3\xA9.txt"},
                                                 {u"data\\big.bin", app / "data/big.bin"},
                                                 {u"data\\empty", app / "data/empty"}};
    std::ostringstream out;
    tavril::write_payload(out, entries, tavril::CompressionSettings{3, 2});
    std::string payload = out.str();

    std::string expected = raw_record(u"Main.exe", program) + raw_record(u"caf\u00E9.txt", "abc") +
                           raw_record(u"data\\big.bin", big) + raw_record(u"data\\empty", "") + le(0, 2);

    ASSERT_EQ(payload.substr(0, 3), "QVY");
    size_t frame = ZSTD_findFrameCompressedSize(payload.data() + 3, payload.size() - 3);
    ASSERT_FALSE(ZSTD_isError(frame));
    EXPECT_EQ(decompress_whole(std::string_view(payload).substr(3, frame)), expected);
    EXPECT_EQ(payload.size() % 8, 0u);
    // The length field counts everything in front of itself, so its value is the payload's size
    // less 8.
    EXPECT_EQ(payload.substr(payload.size() - 8), le(payload.size() - 8, 8));

    // And read back by the listing, in the same order and with matching
    // checksums.
    std::vector<std::u16string> listed;
    tavril::RecordStreamSummary summary = tavril::read_records(payload, [&](const tavril::RecordInfo& r) {
        listed.push_back(r.name);
        EXPECT_EQ(r.stored_crc, r.content_crc);
    });
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"Main.exe", u"caf\u00E9.txt", u"data\\big.bin", u"data\\empty"}));
    // The whole stream with names, headers and end marker; content_bytes below counts file
    // contents only, 3 for "abc" and nothing for the empty file.
    EXPECT_EQ(summary.stream_bytes, expected.size());
    EXPECT_EQ(summary.content_bytes, program.size() + 3 + big.size());
}

TEST(PayloadInspect, ContainerRules)
{
    const std::string good = small_payload();
    ASSERT_NO_THROW(tavril::check_container(good));
    const size_t frame = ZSTD_findFrameCompressedSize(good.data() + 3, good.size() - 3);
    const size_t length = good.size() - 8;

    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
        const char* error;
    };
    // check_container reports the first rule broken, so each change leaves the rules tested before
    // it intact. Zeros added after the length field turn up as a padding error: the last 8 bytes
    // are then taken for the length field, and the old one counts as padding, now 9 to 15 bytes.
    const Case cases[] = {
        {"magic Q", [](std::string p) { p[0] = 'q'; return p; }, "header is not \"QVY\""},
        {"magic V", [](std::string p) { p[1] = 'W'; return p; }, "header is not \"QVY\""},
        {"flag", [](std::string p) { p[2] = 'Z'; return p; }, "header is not \"QVY\""},
        {"header only", [](std::string) { return std::string("QVY"); }, "too short"},
        {"not a frame", [](std::string p) { p[3] ^= 1; return p; }, "not a zstd frame"},
        {"frame cut short", [&](std::string p) { return p.substr(0, 3 + frame - 1) + le(0, 8); }, "zstd frame"},
        {"padding not zero", [&](std::string p) { p[3 + frame] = 1; return p; }, "padding after the frame is not zero"},
        {"length field off by 8", [&](std::string p) { return p.substr(0, length) + le(length + 8, 8); },
         "the length field says"},
        {"bytes after the length field", [](std::string p) { return p + std::string(8, '\0'); }, "padding is at most 7"},
        {"more than 7 bytes of padding", [&](std::string p) {
             // The 8 extra zeros keep the length field on a multiple of 8 and its value is raised
             // to match, so only the amount of padding is wrong.
             return p.substr(0, length) + std::string(8, '\0') + le(length + 8, 8);
         }, "padding is at most 7"},
        {"length field not on a multiple of 8", [&](std::string p) {
             // Without the padding the field's value is right but its place is not, which
             // small_payload guarantees.
             return p.substr(0, 3 + frame) + le(3 + frame, 8);
         }, "does not start on a multiple of 8"},
    };
    for (const Case& c : cases) {
        std::string error = error_of([&] { tavril::check_container(c.change(good)); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PayloadInspect, RefusesAWindowTheLauncherCannotDecode)
{
    // A window of 2^28 declared in the frame header: streamed input, so zstd
    // cannot shrink the window to the content.
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 28);
    std::string stream = tavril::encode_record(u"a.exe", "x") + tavril::end_marker();
    std::string frame(ZSTD_compressBound(stream.size()) + 64, '\0');
    ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
    ZSTD_inBuffer in = {stream.data(), stream.size(), 0};
    ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue);
    ASSERT_EQ(ZSTD_compressStream2(c, &out, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(c);
    frame.resize(out.pos);
    // The window is tested before padding and length field, and 2^28 is the 268435456 in the
    // message.
    std::string error = error_of([&] { tavril::check_container(tavril::wrap_frame(frame)); });
    EXPECT_NE(error.find("window is 268435456 bytes"), std::string::npos) << error;
}

TEST(PayloadInspect, RecordStreamsTheLauncherCouldNotUnpack)
{
    using tavril::encode_record;
    using tavril::end_marker;
    struct Case {
        const char* what;
        std::string stream;
        const char* error;
    };
    // The cuts follow from the record layout: "a.exe" with its zero unit takes 12 bytes and the
    // two fields 12 more. Cutting at 14 leaves 2 of the 12 header bytes, cutting at 26 leaves 2 of
    // the 6 content bytes. The single "b" is half a UTF-16 unit, so the second name breaks off.
    const Case cases[] = {
        {"end marker only", end_marker(), "holds no record"},
        {"empty stream", "", "ends without its end marker"},
        {"no end marker", encode_record(u"a.exe", "abc"), "ends without its end marker"},
        {"bytes after the end marker", encode_record(u"a.exe", "abc") + end_marker() + "x", "goes on after its end marker"},
        {"cut inside a name", encode_record(u"a.exe", "abc") + "b", "ends inside the name of record 2"},
        {"cut inside a header", encode_record(u"a.exe", "abc").substr(0, 14), "ends inside the header of record 1 (a.exe)"},
        {"content cut short", encode_record(u"a.exe", "abcdef").substr(0, 26), "record 1 (a.exe) is cut short: 2 of 6 bytes"},
        {"name with ..", raw_record(u"a\\..\\..\\evil.dll", "x") + end_marker(), "\"..\" component"},
        {"absolute name", encode_record(u"a.exe", "x") + raw_record(u"\\x", "x") + end_marker(), "record 2"},
        {"name too long", [&] {
             return raw_record(std::u16string(1024, u'a'), "") + end_marker();
         }(), "longer than 1023 UTF-16 units"},
        {"lone surrogate", raw_record(u"\xD800", "") + end_marker(), "not valid UTF-16"},
    };
    for (const Case& c : cases) {
        // The damage sits inside a properly compressed and wrapped frame, so the container check
        // passes and the record walk has to find it.
        std::string payload = tavril::payload_from_record_stream(c.stream, tavril::CompressionSettings{3, 1});
        std::string error = error_of([&] { tavril::read_records(payload, [](const tavril::RecordInfo&) {}); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(PayloadInspect, ReportsContentThatDoesNotMatchItsChecksum)
{
    // 0x352441C2 is the CRC-32 of "abc", while the content is "abd".
    std::string stream = tavril::encode_record_header(u"a.exe", 3, 0x352441C2) + "abd" + tavril::end_marker();
    std::vector<tavril::RecordInfo> records;
    tavril::read_records(tavril::payload_from_record_stream(stream, tavril::CompressionSettings{3, 1}),
                         [&](const tavril::RecordInfo& r) { records.push_back(r); });
    // The mismatch does not throw: the record still arrives, with both checksums for the caller to
    // compare.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stored_crc, 0x352441C2u);
    EXPECT_NE(records[0].content_crc, 0x352441C2u);
}

TEST(PayloadInspect, FindsEveryPayloadAmongOtherBytes)
{
    const std::string payload = small_payload();
    // Something that starts like a payload but is none, then the real one.
    std::string decoy = std::string("QVY\x28\xB5\x2F\xFD", 7) + "garbage";
    std::string image = "MZ" + std::string(1000, '\x90') + decoy + std::string(13, '\0') + payload + std::string(777, 'S');
    EXPECT_EQ(tavril::container_starts(image), std::vector<uint64_t>{2 + 1000 + decoy.size() + 13});
    EXPECT_EQ(tavril::container_starts("MZ" + decoy), std::vector<uint64_t>());

    // A file without a build descriptor is not searched for one.
    std::string error = error_of([&] { tavril::find_payload(image); });
    EXPECT_NE(error.find("not a launcher made by tavril-pack ("), std::string::npos) << error;
}

}  // namespace
