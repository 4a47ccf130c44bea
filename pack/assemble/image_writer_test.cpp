// Writing a launcher from the prebuilt launcher image: the headers that the
// added sections touch, the filled build descriptor, the checksum against a
// plain reference, and the images that cannot be filled.
#include "pack/assemble/image_writer.h"
#include "pack/base/little_endian.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "pack/image/build_descriptor_io.h"
#include "pack/image/pe_image.h"
#include "pack/image/resource_section.h"
#include "pack/payload/payload_inspect.h"
#include "pack/payload/payload_writer.h"
#include "pack/testing/pack_test_support.h"
#include "state/build_descriptor.h"

namespace {

using tavril::LauncherConstants;
using tavril::LauncherLayout;

// Reads from the highest byte down, so bytes 34 12 give 0x1234. at() throws past the end of the
// string, so a wrong offset fails the test instead of reading stray memory.
uint64_t le(const std::string& b, uint64_t at, int size)
{
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return v;
}

void put(std::string& b, uint64_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + i] = static_cast<char>(value >> (8 * i));
}

// The checksum as the platform defines it, one word at a time.
uint32_t reference_checksum(const std::string& file, uint64_t checksum_offset)
{
    uint32_t sum = 0;
    for (uint64_t i = 0; i < file.size(); i += 2) {
        // Both words of the checksum field are left out, which works only for an even
        // checksum_offset, since i moves in steps of two.
        if (i == checksum_offset || i == checksum_offset + 2)
            continue;
        uint32_t word = static_cast<unsigned char>(file[i]);
        // An odd last byte counts as a word whose high byte is zero.
        if (i + 1 < file.size())
            word |= static_cast<uint32_t>(static_cast<unsigned char>(file[i + 1])) << 8;
        sum += word;
        // Folding after each word keeps sum at or below 0xFFFF, so it cannot overflow: 0xFFFF +
        // 0xFFFF = 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The size goes in after the last fold and is not folded itself, so the result can need more
    // than 16 bits.
    return sum + static_cast<uint32_t>(file.size());
}

// Maps the RVA to a file offset and takes 16-bit units up to a zero unit, which is not part of the
// result.
std::u16string text_at(const std::string& image, const tavril::PeImage& pe, uint32_t rva)
{
    std::u16string text;
    for (uint64_t at = tavril::pe_file_offset(pe, rva); le(image, at, 2) != 0; at += 2)
        text += static_cast<char16_t>(le(image, at, 2));
    return text;
}

class ImageWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("TAVRIL_LAUNCHER_IMAGE");
        ASSERT_TRUE(path) << "TAVRIL_LAUNCHER_IMAGE must name the prebuilt launcher image";
        prebuilt_ = tavril::test::read_file(path);
        ASSERT_FALSE(prebuilt_.empty()) << path;
    }

    // Only the constructor is exercised. An empty string means the image was accepted; exceptions
    // other than std::runtime_error are not caught and fail the test.
    std::string refusal(const std::string& prebuilt) const
    {
        try {
            LauncherLayout(prebuilt, resources_, constants_);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    std::string prebuilt_;
    std::vector<tavril::ImageResource> resources_ = {{tavril::RESOURCE_VERSION, 1, "version bytes"},
                                                     {tavril::RESOURCE_MANIFEST, 1, "<assembly/>"}};
    LauncherConstants constants_ = {u"Company", u"Pr\u00f6duct", u"1.2.3.4", u"{CACHE_DIR}\\{COMPANY}"};
};

TEST_F(ImageWriter, AddsTwoSectionsAndKeepsEveryHeaderFieldConsistent)
{
    // Payload lengths that end the file on and off the file alignment.
    for (size_t size : {size_t(8), size_t(16), size_t(4096), size_t(70001)}) {
        SCOPED_TRACE(size);
        std::string payload = tavril::payload_from_record_stream(
            tavril::encode_record(u"a.exe", std::string(size, 'x')) + tavril::end_marker(), {3, 1});
        std::string image = tavril::write_launcher_image(prebuilt_, resources_, constants_, payload);
        tavril::PeImage before = tavril::read_pe_headers(prebuilt_);
        tavril::PeImage after = tavril::read_pe_headers(image);

        // The prebuilt sections as they were, byte for byte but for the
        // descriptor's fields.
        ASSERT_EQ(after.sections.size(), before.sections.size() + 2);
        std::optional<tavril::DescriptorFields> descriptor = tavril::find_build_descriptor(image, after);
        ASSERT_TRUE(descriptor);
        for (size_t i = 0; i < before.sections.size(); ++i) {
            const tavril::PeSection& s = before.sections[i];
            EXPECT_EQ(after.sections[i].name, s.name);
            EXPECT_EQ(after.sections[i].virtual_address, s.virtual_address);
            std::string was = prebuilt_.substr(s.raw_offset, s.raw_size);
            std::string is = image.substr(s.raw_offset, s.raw_size);
            // Only the section that holds the descriptor may differ. Its bytes from the payload
            // RVA field to the descriptor's end are put back to the old ones; those ahead of that
            // field stay in the comparison.
            if (descriptor->offset >= s.raw_offset && descriptor->offset < s.raw_offset + s.raw_size) {
                uint64_t at = descriptor->offset - s.raw_offset;
                is.replace(at + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, BUILD_DESCRIPTOR_SIZE - BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET,
                           was.substr(at + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET,
                                      BUILD_DESCRIPTOR_SIZE - BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET));
            }
            // Compared inside EXPECT_TRUE so that a failure does not print whole sections of
            // binary data.
            EXPECT_TRUE(is == was) << s.name;
        }

        // The new sections: read-only data, in order, aligned, ending the file
        // and the image.
        const tavril::PeSection& rsrc = after.sections[before.sections.size()];
        const tavril::PeSection& tavril_section = after.sections.back();
        EXPECT_EQ(rsrc.name, ".rsrc");
        EXPECT_EQ(tavril_section.name, ".tavril");
        for (const tavril::PeSection* s : {&rsrc, &tavril_section}) {
            EXPECT_EQ(s->characteristics, 0x40000040u) << s->name;
            EXPECT_EQ(s->virtual_address % after.section_alignment, 0u) << s->name;
            EXPECT_EQ(s->raw_offset % after.file_alignment, 0u) << s->name;
            EXPECT_EQ(s->raw_size % after.file_alignment, 0u) << s->name;
        }
        // .rsrc begins right at the old end of the file, so the prebuilt file's size must itself
        // be a multiple of the file alignment.
        EXPECT_EQ(rsrc.raw_offset, prebuilt_.size());
        // The payload's section starts on a page of the file, so that a
        // loader can map it rather than read it.
        EXPECT_EQ(tavril_section.raw_offset, (rsrc.raw_offset + rsrc.raw_size + 4095) / 4096 * 4096);
        EXPECT_EQ(image.size(), uint64_t(tavril_section.raw_offset) + tavril_section.raw_size);
        // Rounds the end of the last section in memory up: with an alignment of 4096, 0x9000 +
        // 0x1234 = 0xA234 gives 0xB000. It takes the virtual size, whereas the checks just before
        // and after use raw sizes.
        EXPECT_EQ(after.size_of_image,
                  (tavril_section.virtual_address + tavril_section.virtual_size + after.section_alignment - 1) /
                      after.section_alignment * after.section_alignment);
        EXPECT_EQ(after.size_of_initialized_data, before.size_of_initialized_data + rsrc.raw_size + tavril_section.raw_size);
        EXPECT_EQ(after.resources.rva, rsrc.virtual_address);
        EXPECT_EQ(after.resources.size, rsrc.virtual_size);
        EXPECT_EQ(le(image, after.optional_header_offset + tavril::PE32P_CHECKSUM, 4),
                  reference_checksum(image, after.optional_header_offset + tavril::PE32P_CHECKSUM));

        // The descriptor places the payload and the texts in .tavril.
        EXPECT_EQ(descriptor->payload_size, payload.size());
        EXPECT_EQ(descriptor->payload_rva % 8, 0u);
        EXPECT_EQ(image.substr(tavril::pe_file_offset(after, descriptor->payload_rva), payload.size()), payload);
        // The same payload must be found by following the descriptor's RVA and by find_payload,
        // which gets nothing but the file.
        EXPECT_EQ(tavril::find_payload(image), payload);
        const std::u16string* texts[] = {&constants_.company, &constants_.product, &constants_.version,
                                         &constants_.target_template};
        for (int i = 0; i < 4; ++i) {
            EXPECT_GE(descriptor->text_rvas[i], tavril_section.virtual_address);
            EXPECT_TRUE(text_at(image, after, descriptor->text_rvas[i]) == *texts[i]) << i;
        }
    }
}

// The header comes before the payload but its checksum covers the payload, so head() is given the
// payload's length and word sum ahead of time; head, payload and tail joined must equal the file
// written in one go.
TEST_F(ImageWriter, StreamedAndWholeWritingGiveTheSameFile)
{
    std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"a.exe", "odd-sized content") + tavril::end_marker(), {3, 1});
    LauncherLayout layout(prebuilt_, resources_, constants_);
    // The payload's words summed in pieces of odd lengths.
    tavril::ImageChecksum words;
    // Pieces of 7 bytes end in the middle of a 16-bit word, so the second one starts at odd offset
    // 7 and add() has to carry the half word over.
    for (size_t at = 0; at < payload.size(); at += 7)
        words.add(payload.substr(at, 7));
    std::string streamed = layout.head(payload.size(), words.sum()) + payload + layout.tail(payload.size());
    EXPECT_TRUE(streamed == tavril::write_launcher_image(prebuilt_, resources_, constants_, payload));
    // The limit counts the image in memory, where the last section lies further on than in the
    // file. With the payload at file offset 0x6000 and a gap of 0xC000, the limit is the maximum
    // less 0x12000.
    EXPECT_EQ(layout.payload_limit(), tavril::MAX_LAUNCHER_IMAGE_SIZE - layout.payload_offset() -
                                          (tavril::read_pe_headers(streamed).sections.back().virtual_address -
                                           tavril::read_pe_headers(streamed).sections.back().raw_offset));
    // One byte too many is refused by head(), so a caller learns of it before any payload is
    // written.
    EXPECT_THROW(layout.head(layout.payload_limit() + 1, 0), std::runtime_error);
}

// One layout serves several head() calls, and set_subsystem() affects the calls after it; the
// payload's word sum is reused because it does not depend on the header.
TEST_F(ImageWriter, ConsoleSubsystemChangesTheSubsystemAndTheChecksumOnly)
{
    std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"tool.exe", "content") + tavril::end_marker(), {3, 1});
    tavril::ImageChecksum words;
    words.add(payload);
    LauncherLayout layout(prebuilt_, resources_, constants_);
    const std::string windowed = layout.head(payload.size(), words.sum());
    EXPECT_EQ(tavril::read_pe_headers(windowed).subsystem, tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    layout.set_subsystem(tavril::PE_SUBSYSTEM_WINDOWS_CUI);
    const std::string console = layout.head(payload.size(), words.sum());
    tavril::PeImage pe = tavril::read_pe_headers(console);
    EXPECT_EQ(pe.subsystem, tavril::PE_SUBSYSTEM_WINDOWS_CUI);
    ASSERT_EQ(console.size(), windowed.size());
    const uint64_t subsystem_at = pe.optional_header_offset + tavril::PE32P_SUBSYSTEM;
    const uint64_t checksum_at = pe.optional_header_offset + tavril::PE32P_CHECKSUM;
    for (size_t i = 0; i < console.size(); ++i) {
        bool field = (i >= subsystem_at && i < subsystem_at + 2) || (i >= checksum_at && i < checksum_at + 4);
        if (!field) {
            ASSERT_EQ(console[i], windowed[i]) << "byte " << i;
        }
    }
    // The checksum covers the new field.
    std::string whole = console + payload + layout.tail(payload.size());
    // The stored value is read before its field is zeroed. Zero words add nothing to a sum, so
    // zeroing has the same effect as the skip in reference_checksum.
    uint32_t stored = static_cast<uint32_t>(tavril::read_le(whole, checksum_at, 4));
    tavril::write_le(whole, checksum_at, 0, 4);
    tavril::ImageChecksum all;
    all.add(whole);
    EXPECT_EQ(stored, tavril::pe_checksum(all.sum(), whole.size()));
    // Back to the image's own subsystem: the very same bytes as before.
    layout.set_subsystem(tavril::PE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_TRUE(layout.head(payload.size(), words.sum()) == windowed);
    EXPECT_THROW(layout.set_subsystem(1), std::invalid_argument);
}

TEST_F(ImageWriter, ResourcesReadBackAsWrittenAndWithinBounds)
{
    // What a launcher carries is what image_resources finds: each type in
    // identifier order, other types apart.
    std::vector<tavril::ImageResource> resources = {{tavril::RESOURCE_ICON, 2, "second"},
                                                    {tavril::RESOURCE_ICON, 1, "first"},
                                                    {tavril::RESOURCE_GROUP_ICON, 1, "group"},
                                                    {tavril::RESOURCE_VERSION, 1, "version"}};
    std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"a.exe", "x") + tavril::end_marker(), {3, 1});
    std::string image = tavril::write_launcher_image(prebuilt_, resources, constants_, payload);
    std::vector<tavril::ImageResource> icons = tavril::image_resources(image, tavril::RESOURCE_ICON);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].id, 1);
    EXPECT_EQ(icons[0].data, "first");
    EXPECT_EQ(icons[1].data, "second");
    EXPECT_EQ(tavril::image_resources(image, tavril::RESOURCE_MANIFEST).size(), 0u);
    EXPECT_EQ(tavril::image_resources(prebuilt_, tavril::RESOURCE_ICON).size(), 0u) << "no resources at all";

    // A launcher from anyone may name more than memory should hold: what
    // one type's entries copy is bounded.
    std::vector<tavril::ImageResource> many;
    for (uint16_t id = 1; id <= 65; ++id)
        many.push_back({tavril::RESOURCE_ICON, id, std::string(1 << 20, 'i')});
    std::string large = tavril::write_launcher_image(prebuilt_, many, constants_, payload);
    try {
        tavril::image_resources(large, tavril::RESOURCE_ICON);
        ADD_FAILURE() << "65 MiB of icons were copied";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("damaged resources: the resources of type 3 hold more than 64 MiB"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(ImageWriter, RefusesImagesItCannotFill)
{
    tavril::PeImage pe = tavril::read_pe_headers(prebuilt_);
    std::optional<tavril::DescriptorFields> descriptor = tavril::find_build_descriptor(prebuilt_, pe);
    ASSERT_TRUE(descriptor);

    std::string appended = prebuilt_ + std::string(512, 'x');
    std::string filled = prebuilt_;
    // A payload RVA already in place is what makes the image count as filled.
    put(filled, descriptor->offset + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, 0x1000, 4);
    std::string other_layout = prebuilt_;
    // The expected message spells out 5 and 4, so it has to be changed together with
    // BUILD_DESCRIPTOR_LAYOUT.
    put(other_layout, descriptor->offset + BUILD_DESCRIPTOR_LAYOUT_OFFSET, BUILD_DESCRIPTOR_LAYOUT + 1, 4);
    std::string no_descriptor = prebuilt_;
    no_descriptor[descriptor->offset] = 'X';
    std::string two_descriptors = prebuilt_;
    // A second copy in the same section, on an 8-byte boundary further on.
    uint64_t second = descriptor->offset + 64;
    two_descriptors.replace(second, BUILD_DESCRIPTOR_SIZE, prebuilt_.substr(descriptor->offset, BUILD_DESCRIPTOR_SIZE));
    std::string signed_image = prebuilt_;
    // A directory entry is a 4-byte address and a 4-byte size; the + 4 sets only the size, which
    // is enough for the image to count as signed.
    put(signed_image, pe.directories_offset + 8 * tavril::PE_DIRECTORY_CERTIFICATES + 4, 0x100, 4);
    std::string with_symbols = prebuilt_;
    put(with_symbols, pe.file_header_offset + 8, 0x400, 4);
    std::string no_room = prebuilt_;
    // Section headers are 40 bytes each, so this is the slot right behind the last one, where the
    // first added header would go: byte 240 of the table for 6 sections.
    put(no_room, pe.section_table_offset + 40 * pe.sections.size(), 0x7478742E, 4);

    const std::pair<std::string, std::string> cases[] = {
        {"MZ only", "MZ header"},
        {appended, "data behind its last section"},
        {filled, "filled already"},
        {other_layout, "has layout 5, this tool writes 4"},
        {no_descriptor, "no build descriptor"},
        {two_descriptors, "more than one build descriptor"},
        {signed_image, "it is signed"},
        {with_symbols, "symbol table"},
        {no_room, "the space behind its section table is in use"},
    };
    for (const auto& [image, message] : cases) {
        std::string why = refusal(image);
        EXPECT_NE(why.find(message), std::string::npos) << message << " gave: " << why;
        EXPECT_EQ(why.rfind("not a launcher image that can be filled: ", 0), 0u) << why;
    }
    EXPECT_EQ(refusal(prebuilt_), "");
}

// The sum is folded to 16 bits first and the size added afterwards: 0x1FFFE folds to 0xFFFE + 1 =
// 0xFFFF, and a size of 2 makes 0x10001.
TEST(ImageChecksum, FoldsCarriesLikeThePlatform)
{
    EXPECT_EQ(tavril::pe_checksum(0, 10), 10u);
    EXPECT_EQ(tavril::pe_checksum(0xFFFF, 0), 0xFFFFu);
    EXPECT_EQ(tavril::pe_checksum(0x10000, 0), 1u);
    EXPECT_EQ(tavril::pe_checksum(0x1FFFE, 2), 0xFFFFu + 2);
    std::string bytes = "\x01\x02\x03\xFF\xFF\x05";
    tavril::ImageChecksum whole, pieces;
    whole.add(bytes);
    // The cut falls inside the word 03 FF, so the second add() must complete it as 0xFF03.
    pieces.add(bytes.substr(0, 3));
    pieces.add(bytes.substr(3));
    // The words are added without folding: the total is 0x10703, beyond 16 bits, and pe_checksum
    // does the folding.
    EXPECT_EQ(whole.sum(), 0x0201u + 0xFF03u + 0x05FFu);
    EXPECT_EQ(pieces.sum(), whole.sum());
}

}  // namespace
