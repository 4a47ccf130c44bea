// The resources: version text, the version resource read back by an
// independent walker, icon splitting, and the resource section's directory
// holding exactly the bytes made here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "pack/base/text_encoding.h"
#include "pack/image/resource_section.h"
#include "pack/resources/icon_images.h"
#include "pack/resources/resources.h"
#include "pack/testing/pack_test_support.h"

namespace fs = std::filesystem;
using tavril::ResourceSpec;
using tavril::test::le16;
using tavril::test::le32;
using tavril::test::read_file;
using tavril::test::two_image_icon;
using tavril::test::TempDir;

namespace {

// Each byte passes through unsigned char, or one of 0x80 and above would be sign-extended over the
// rest of the result. at() throws std::out_of_range past the end, so a wrong length or offset
// fails the test instead of reading stray memory.
uint32_t u16_at(const std::string& b, size_t at)
{
    return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

uint32_t u32_at(const std::string& b, size_t at)
{
    return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

// Rounds up to a multiple of 4 and leaves multiples alone: 38 becomes 41 & ~3 = 40, and 40 becomes
// 43 & ~3 = 40.
size_t aligned(size_t at) { return (at + 3) & ~size_t(3); }

// One node of a version resource as the reader of the format sees it.
struct Block {
    std::u16string key;
    // In characters when type is 1, in bytes when it is 0: the text AB has the length 3,
    // terminator included, and takes 6 bytes.
    uint32_t value_length = 0;
    uint32_t type = 0;
    std::string value;            // raw bytes
    std::vector<Block> children;
};

// Reads the block at start and, by recursion, its children. Offsets stay relative to the whole
// resource because the padding is counted from there, and limit is the end of the parent. The
// EXPECTs record a failure without stopping the walk.
Block read_block(const std::string& b, size_t start, size_t limit)
{
    Block block;
    size_t length = u16_at(b, start);
    EXPECT_GE(length, 6u);
    EXPECT_LE(start + length, limit) << "block overruns its parent";
    size_t end = start + length;
    block.value_length = u16_at(b, start + 2);
    block.type = u16_at(b, start + 4);
    size_t at = start + 6;
    // The key ends at a zero character, which the + 2 below skips before the padding. For
    // VS_VERSION_INFO, 15 characters, the value starts at aligned(6 + 30 + 2) = 40.
    while (u16_at(b, at) != 0) {
        block.key += static_cast<char16_t>(u16_at(b, at));
        at += 2;
    }
    at = aligned(at + 2);
    size_t value_bytes = block.type == 1 ? block.value_length * 2 : block.value_length;
    block.value = b.substr(at, value_bytes);
    at += value_bytes;
    // A child's length leaves out the padding in front of the next one, so the position is aligned
    // before each read and then moved on by the child's own length. Padding with no child after it
    // ends the loop with at short of end, which the check below reports.
    while (aligned(at) < end) {
        at = aligned(at);
        block.children.push_back(read_block(b, at, end));
        at += u16_at(b, at);
    }
    EXPECT_EQ(at, end) << "children do not fill the block";
    return block;
}

std::u16string text_value(const Block& block)
{
    std::u16string text;
    // Stops before the terminator: AB, 6 bytes, gives characters at 0 and 2, and an empty text, 2
    // bytes, gives none.
    for (size_t i = 0; i + 2 < block.value.size(); i += 2)
        text += static_cast<char16_t>(u16_at(block.value, i));
    EXPECT_EQ(u16_at(block.value, block.value.size() - 2), 0u) << "text value without terminator";
    return text;
}

std::string utf8(const std::u16string& s) { return tavril::utf16_to_utf8(s); }

// Sets no icon, splash, progress window or manifest, so launcher_resources makes just the version
// information and the built-in manifest from it; tests add what they need.
ResourceSpec sample_spec()
{
    ResourceSpec spec;
    spec.company = u"Veldora Technologies";
    spec.product = u"VELDORA PRO DAVOZ";
    spec.version = u"2.0.3.0";
    spec.description = u"Terrain studio";
    spec.copyright = u"Copyright \u00A9 2024 Veldora Technologies";
    spec.original_filename = u"VELDORA_PRO_DAVOZ.exe";
    return spec;
}

}  // namespace

TEST(VersionText, AcceptsOneToFourNumbersUpTo65535)
{
    // The last case has more digits than a 16-bit number needs: the limit is on the value, so
    // leading zeros do not count.
    const std::vector<std::pair<std::u16string, std::array<uint16_t, 4>>> cases = {
        {u"2.0.3.0", {2, 0, 3, 0}},
        {u"7", {7, 0, 0, 0}},
        {u"1.2", {1, 2, 0, 0}},
        {u"65535.0.65535.1", {65535, 0, 65535, 1}},
        {u"007.00000000000000000001", {7, 1, 0, 0}},
    };
    for (const auto& [text, parts] : cases)
        EXPECT_EQ(tavril::parse_version_text(text), parts) << utf8(text);
}

TEST(VersionText, RefusesAnythingElseNamingTheText)
{
    // 65536 is one past the range, and 1.99999999999 would overflow 32 bits if the parser did not
    // check the value after each digit. The last text is a full-width digit one, a digit in
    // Unicode but outside the range 0 to 9 that the parser compares with.
    for (const std::u16string text :
         {u"", u".", u"1.", u".1", u"1..2", u"1.2.3.4.5", u"65536", u"1.99999999999", u"-1", u"+1",
          u" 1", u"1 ", u"1,2", u"1.2a", u"v1", u"\uFF11"}) {
        try {
            tavril::parse_version_text(text);
            ADD_FAILURE() << "accepted \"" << utf8(text) << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + utf8(text) + "\""), std::string::npos) << e.what();
        }
    }
}

TEST(VersionResource, FixedPartStringTableAndTranslationReadBack)
{
    struct Case {
        ResourceSpec spec;
        std::u16string file_description;
        std::u16string internal_name;
    };
    ResourceSpec plain = sample_spec();
    // Odd and even text lengths, an empty value and no description: every
    // padding case between entries.
    ResourceSpec sparse = sample_spec();
    sparse.company = u"AB";
    sparse.product = u"ABC";
    sparse.description.clear();
    sparse.copyright.clear();
    sparse.version = u"1.2";
    sparse.original_filename = u"tool.v2.exe";
    const std::vector<Case> cases = {
        {plain, u"VELDORA PRO DAVOZ - Terrain studio", u"VELDORA_PRO_DAVOZ"},
        {sparse, u"ABC", u"tool.v2"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.spec.product));
        std::string bytes = tavril::version_resource(c.spec);
        ASSERT_EQ(u16_at(bytes, 0), bytes.size()) << "root length is the whole resource";
        Block root = read_block(bytes, 0, bytes.size());
        EXPECT_EQ(root.key, u"VS_VERSION_INFO");
        EXPECT_EQ(root.type, 0u);
        // The ASSERTs here and below stop the test before words, children or entries are indexed
        // that are not there.
        ASSERT_EQ(root.value_length, 52u);
        auto v = tavril::parse_version_text(c.spec.version);
        uint32_t ms = uint32_t(v[0]) << 16 | v[1], ls = uint32_t(v[2]) << 16 | v[3];
        const std::vector<uint32_t> fixed = {0xFEEF04BD, 0, ms, ls, ms, ls, 0x3F, 0, 0x4, 0x1, 0, 0, 0};
        for (size_t i = 0; i < fixed.size(); ++i)
            EXPECT_EQ(u32_at(root.value, i * 4), fixed[i]) << "fixed part word " << i;

        ASSERT_EQ(root.children.size(), 2u);
        const Block& string_info = root.children[0];
        EXPECT_EQ(string_info.key, u"StringFileInfo");
        EXPECT_EQ(string_info.type, 1u);
        ASSERT_EQ(string_info.children.size(), 1u);
        const Block& table = string_info.children[0];
        EXPECT_EQ(table.key, u"000004b0");
        const std::vector<std::pair<std::u16string, std::u16string>> expected = {
            {u"CompanyName", c.spec.company},
            {u"ProductName", c.spec.product},
            {u"FileDescription", c.file_description},
            {u"LegalCopyright", c.spec.copyright},
            {u"ProductVersion", c.spec.version},
            {u"FileVersion", c.spec.version},
            {u"OriginalFilename", c.spec.original_filename},
            {u"InternalName", c.internal_name},
        };
        ASSERT_EQ(table.children.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Block& entry = table.children[i];
            EXPECT_EQ(entry.key, expected[i].first);
            EXPECT_EQ(entry.type, 1u);
            EXPECT_EQ(entry.value_length, expected[i].second.size() + 1) << utf8(entry.key);
            EXPECT_EQ(text_value(entry), expected[i].second) << utf8(entry.key);
        }

        const Block& var_info = root.children[1];
        EXPECT_EQ(var_info.key, u"VarFileInfo");
        ASSERT_EQ(var_info.children.size(), 1u);
        const Block& translation = var_info.children[0];
        EXPECT_EQ(translation.key, u"Translation");
        EXPECT_EQ(translation.type, 0u);
        EXPECT_EQ(translation.value, le16({0x0000, 0x04B0}));
    }
}

TEST(VersionResource, RefusesABadVersionText)
{
    ResourceSpec spec = sample_spec();
    spec.version = u"2.0.3.0.1";
    EXPECT_THROW(tavril::version_resource(spec), std::runtime_error);
}

TEST(Manifest, IsOneLineWithoutDeclaration)
{
    const std::string& text = tavril::manifest_text();
    // rfind from position 0 matches at the very start or not at all, so an XML declaration in
    // front fails here.
    EXPECT_EQ(text.rfind("<assembly ", 0), 0u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // The closing tag is 11 characters long, so nothing, not even a newline, may follow it.
    EXPECT_EQ(text.substr(text.size() - 11), "</assembly>");
}

// A resource section walked as the loader walks it: (type, id, language) ->
// bytes. Data entries hold image-relative addresses.
using ResourceMap = std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::string>;

// Offsets within the section count from its start, while the address in a data entry counts from
// the image's, so section_rva is taken off to find the bytes: with 0x6A000, an address of 0x6A100
// means offset 0x100.
ResourceMap resources_in_section(const std::string& s, uint32_t section_rva)
{
    // A directory: 16 bytes of header with the named and numbered entry
    // counts at 12 and 14, then 8-byte entries (id, offset; high bit: subdirectory).
    auto entries = [&](size_t dir) {
        EXPECT_EQ(u16_at(s, dir + 12), 0u) << "named entries";
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i = 0; i < u16_at(s, dir + 14); ++i)
            out.emplace_back(u32_at(s, dir + 16 + i * 8), u32_at(s, dir + 20 + i * 8));
        // The loader searches each directory by binary search.
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_LT(out[i - 1].first, out[i].first) << "entries out of order";
        return out;
    };
    ResourceMap map;
    // Three levels lead to the data: types, ids, languages. The mask removes the subdirectory bit
    // from the offset. As entries checks that the ids rise strictly, two entries with one key,
    // which would overwrite each other in the map, do not pass unnoticed.
    for (auto [type, types] : entries(0))
        for (auto [id, ids] : entries(types & 0x7FFFFFFF))
            for (auto [lang, data] : entries(ids & 0x7FFFFFFF)) {
                EXPECT_EQ(data & 0x80000000, 0u);
                uint32_t rva = u32_at(s, data);
                EXPECT_EQ(rva % 8, 0u) << "resource data on an 8-byte boundary";
                map[{type, id, lang}] = s.substr(rva - section_rva, u32_at(s, data + 4));
            }
    return map;
}

TEST(ResourceSection, HoldsExactlyTheResourcesWithTheirBytesUnchanged)
{
    TempDir dir;
    fs::path ico = dir.path / "two.ico";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // launcher_resources reads it.
    std::ofstream(ico, std::ios::binary) << two_image_icon();

    ResourceSpec with_icon = sample_spec();
    with_icon.icon = tavril::seen_path(ico);
    tavril::IconResources icon = tavril::icon_resources(two_image_icon(), "two.ico");
    // The expected bytes come from the same functions launcher_resources calls, so this test
    // covers which resources there are, their numbers and their way through the section, not their
    // content. Types: 3 icon, 14 icon group, 16 version, 24 manifest, 10 raw data.
    ResourceMap expected_with_icon = {
        {{3, 1, 0}, icon.images[0]},
        {{3, 2, 0}, icon.images[1]},
        {{14, 1, 0}, icon.group},
        {{16, 1, 0}, tavril::version_resource(with_icon)},
        {{24, 1, 0}, tavril::manifest_text()},
    };
    ResourceSpec without_icon = sample_spec();
    ResourceMap expected_without_icon = {
        {{16, 1, 0}, tavril::version_resource(without_icon)},
        {{24, 1, 0}, tavril::manifest_text()},
    };
    // The first-run window: a marker for the plain window, the PNG as it is
    // for a splash (which stands for the plain window too).
    ResourceSpec progress = sample_spec();
    progress.progress_window = true;
    ResourceMap expected_progress = expected_without_icon;
    expected_progress[{10, 1, 0}] = "\1";
    const std::string png = tavril::test::png_file(64, 32);
    // progress_window stays true in this copy, yet the expected map has no entry 10/1: the splash
    // takes precedence.
    ResourceSpec splash = progress;
    std::ofstream(dir.path / "splash.png", std::ios::binary) << png;
    splash.splash = tavril::seen_path(dir.path / "splash.png");
    ResourceMap expected_splash = expected_without_icon;
    expected_splash[{10, 2, 0}] = png;

    const uint32_t rva = 0x6A000;
    struct Case {
        const char* name;
        ResourceSpec spec;
        ResourceMap expected;
    } cases[] = {
        {"with icon", with_icon, expected_with_icon},
        {"without icon", without_icon, expected_without_icon},
        {"progress window", progress, expected_progress},
        {"splash", splash, expected_splash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string section = tavril::resource_section(tavril::launcher_resources(c.spec), rva);
        EXPECT_EQ(resources_in_section(section, rva), c.expected);
    }
    // Two resources with the same type and id are refused, even with different bytes.
    EXPECT_THROW(tavril::resource_section({{16, 1, "a"}, {16, 1, "b"}}, rva), std::invalid_argument);
}

TEST(ResourceSection, RefusesAMissingIconFileNamingIt)
{
    TempDir dir;
    ResourceSpec spec = sample_spec();
    // seen_path accepts a missing file and stands outside the try, so the error has to come from
    // launcher_resources.
    spec.icon = tavril::seen_path(dir.path / "missing.ico");
    try {
        tavril::launcher_resources(spec);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.ico: cannot open: No such file or directory"), std::string::npos)
            << e.what();
    }
}
