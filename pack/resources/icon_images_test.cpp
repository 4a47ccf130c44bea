// The launcher's icon: a PNG as one image, the file unchanged, and a group
// entry that says its size, anything the shell could not show refused; an
// .ico file split into its images.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "pack/base/little_endian.h"
#include "pack/resources/icon_images.h"
#include "pack/testing/pack_test_support.h"

using tavril::test::le16;
using tavril::test::le32;
using tavril::test::two_image_icon;

namespace {

// Offsets in png_file's output: the IHDR chunk's data and its CRC.
constexpr size_t IHDR_DATA = 16, IHDR_CRC = 29;

// Goes through png_icon_resources rather than checked_png, so one helper reaches both the chunk
// checks and the 256-pixel limit. Exceptions other than std::runtime_error are not caught and fail
// the test.
std::string refusal(const std::string& png)
{
    try {
        tavril::png_icon_resources(png, "icon.png");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PngIcon, BecomesOneImageWithItsSizeInTheGroup)
{
    struct Case {
        uint32_t width, height;
        // A size byte cannot hold 256, so 0 stands for it. 48x256 shows that width and height are
        // converted separately.
        unsigned char entry_width, entry_height;
    } cases[] = {{16, 16, 16, 16}, {256, 256, 0, 0}, {48, 256, 48, 0}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        std::string png = tavril::test::png_file(c.width, c.height);
        tavril::IconResources icon = tavril::png_icon_resources(png, "icon.png");
        ASSERT_EQ(icon.images.size(), 1u);
        EXPECT_TRUE(icon.images[0] == png);
        // The length is given because the literal starts with a NUL; without it the string would
        // come out empty.
        std::string expected = std::string("\0\0\1\0\1\0", 6);
        expected += static_cast<char>(c.entry_width);
        expected += static_cast<char>(c.entry_height);
        expected += std::string("\0\0\1\0\x08\0", 6);   // no palette, 1 plane, 8 bits (grey)
        tavril::put32(expected, static_cast<uint32_t>(png.size()));
        // The id closes the entry: 6 bytes of header, 2 of size, 6 of palette, planes and bits, 4
        // of length and 2 of id make 20.
        tavril::put16(expected, 1);
        EXPECT_EQ(icon.group, expected) << c.width << "x" << c.height;
    }
}

TEST(PngIcon, RefusesWhatIsNotAWholeSoundPngOfAtMost256)
{
    const std::string good = tavril::test::png_file(32, 32);
    // Works on a copy, so each case differs from the good file by its own change alone.
    auto damaged = [&](const std::function<void(std::string&)>& change) {
        std::string png = good;
        change(png);
        return png;
    };
    // Where the cuts fall: IEND has no data and takes 12 bytes, so dropping 12 removes exactly
    // that chunk. IHDR ends at 8 + 12 + 13 = 33, so a 50-byte file leaves 17 bytes for IDAT, room
    // for 5 of data. The flip 20 bytes before the end lands in IDAT's data, ahead of its 4-byte
    // CRC and IEND. Renaming IHDR reports damage and not a wrong order, because the CRC is
    // compared first.
    struct Case {
        std::string png;
        std::string error;
    } cases[] = {
        {tavril::test::png_file(257, 16), "icon.png: a PNG of 257x16 pixels; an icon is at most 256x256"},
        {tavril::test::png_file(16, 300), "icon.png: a PNG of 16x300 pixels"},
        {"GIF89a", "icon.png: not a PNG file"},
        {good.substr(0, good.size() - 12), "icon.png: not a whole PNG file (it ends before its IEND chunk)"},
        {good.substr(0, 50), "icon.png: not a whole PNG file (chunk IDAT runs past its end)"},
        {good + "x", "icon.png: not a sound PNG file (bytes follow its IEND chunk)"},
        {damaged([](std::string& p) { p[IHDR_DATA] ^= 1; }), "icon.png: a damaged PNG file (the CRC of chunk IHDR"},
        {damaged([](std::string& p) { p[p.size() - 20] ^= 1; }), "icon.png: a damaged PNG file (the CRC of chunk IDAT"},
        {damaged([](std::string& p) { p[IHDR_CRC] ^= 1; }), "icon.png: a damaged PNG file (the CRC of chunk IHDR"},
        {damaged([](std::string& p) { p.replace(12, 4, "IDAT"); }), "icon.png: a damaged PNG file"},
        // Sound chunks around image data that is not what the header says.
        {tavril::test::png_file(32, 32, 31), "icon.png: a damaged PNG file (its image data does not inflate"},
        {tavril::test::png_file(32, 32, 32, "\x78\x9c\x03\x00"), "icon.png: a damaged PNG file (its image data"},
    };
    // rfind with position 0 can match at the start alone, so this is a prefix test and the cases
    // may leave out the end of a message.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.png).rfind(c.error, 0), 0u) << c.error << "\n" << refusal(c.png);
}

// An .ico file: its images found by their offsets, whatever order they lie in.
TEST(IconResources, ImagesByOffsetAndGroupWithIdsInPlaceOfOffsets)
{
    tavril::IconResources icon = tavril::icon_resources(two_image_icon(), "two.ico");
    EXPECT_EQ(icon.images, (std::vector<std::string>{"AAA", "BBBBB"}));
    // The header says reserved 0, type 1, two images. Each entry below is 4 + 4 + 4 + 2 = 14
    // bytes: sizes 3 and 5 belong to AAA and BBBBB, and ids 1 and 2 stand where the file has
    // offsets. The zero width and height of the second entry pass through unchanged.
    std::string group = le16({0, 1, 2});
    group += std::string("\x10\x10\x00\x00", 4) + le16({0, 32}) + le32(3) + le16({1});
    group += std::string("\x00\x00\x00\x00", 4) + le16({0, 32}) + le32(5) + le16({2});
    EXPECT_EQ(icon.group, group);
}

TEST(IconResources, RefusesFilesThatAreNoIconNamingThem)
{
    std::string good = two_image_icon();
    std::string cursor = good;
    // Byte 2 is the low byte of the type field; 2 makes the file a cursor.
    cursor[2] = 2;
    std::string no_images = le16({0, 1, 0});
    // With one byte gone, the image that lies last reaches one byte past the end.
    std::string outside = good.substr(0, good.size() - 1);
    std::string empty_image = good;
    // Offset 6 + 8 is the size field of the first directory entry.
    empty_image.replace(6 + 8, 4, le32(0));
    // Two entries need 6 + 2 * 16 = 38 bytes; the cut directory has 30, ending in the middle of
    // the second.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"short", good.substr(0, 5)},
        {"cursor", cursor},
        {"no images", no_images},
        {"directory cut short", good.substr(0, 6 + 16 + 8)},
        {"image past the end", outside},
        {"empty image", empty_image},
    };
    for (const auto& [label, bytes] : cases) {
        try {
            tavril::icon_resources(bytes, "bad.ico");
            ADD_FAILURE() << label << ": accepted";
        } catch (const std::runtime_error& e) {
            // Checks the file name alone, since the reason is worded differently from case to
            // case.
            EXPECT_EQ(std::string(e.what()).rfind("bad.ico: ", 0), 0u) << label << ": " << e.what();
        }
    }
}
