// Import tables as damaged or odd images hold them, and the same tables read
// while a file streams by in pieces (the programs mingw-w64 builds are
// tests/check_import_check.py's).
#include <gtest/gtest.h>

#include "pack/base/little_endian.h"
#include "pack/image/pe_imports.h"
#include "pack/testing/pack_test_support.h"

namespace {

constexpr uint32_t SECTION_RVA = 0x1000;
constexpr uint64_t IMAGE_BASE = 0x140000000;

// The test program's headers with one section, at raw_offset, holding
// section; the import and delay-import directories point at the given
// addresses.
std::string image_with(const std::string& section, uint32_t imports, uint32_t delayed, uint32_t raw_offset = 0x200)
{
    std::string image = tavril::test::pe_file(tavril::PE_SUBSYSTEM_WINDOWS_CUI);
    const size_t coff = 0x84, opt = 0x98, directories = opt + 112, table = opt + 240;
    tavril::write_le(image, coff + 2, 1, 2);
    tavril::write_le(image, opt + 24, IMAGE_BASE, 8);
    tavril::write_le(image, directories + 8 * tavril::PE_DIRECTORY_IMPORTS, imports, 4);
    tavril::write_le(image, directories + 8 * tavril::PE_DIRECTORY_DELAY_IMPORTS, delayed, 4);
    image.replace(table, 8, std::string(".idata\0\0", 8));
    tavril::write_le(image, table + 8, section.size(), 4);    // virtual size
    tavril::write_le(image, table + 12, SECTION_RVA, 4);
    tavril::write_le(image, table + 16, section.size(), 4);   // raw size
    tavril::write_le(image, table + 20, raw_offset, 4);
    image.resize(raw_offset, '\0');
    return image + section;
}

// An import descriptor naming the DLL at rva; a delay descriptor with
// attributes.
std::string import_entry(uint32_t name)
{
    return std::string(12, '\0') + tavril::test::le32(name) + tavril::test::le32(name ? 0x1F00 : 0);
}
std::string delay_entry(uint32_t attributes, uint32_t name)
{
    return tavril::test::le32(attributes) + tavril::test::le32(name) + std::string(24, '\0');
}

// Import table at the section's start, delay table at 0x100, names at 0x200.
std::string tables(const std::string& imports, const std::string& delayed, const std::string& names)
{
    std::string section = imports;
    section.resize(0x100, '\0');
    section += delayed;
    section.resize(0x200, '\0');
    return section + names;
}

const std::string NAMES = std::string("KERNEL32.dll\0needs.dll\0late.dll\0", 32);
constexpr uint32_t KERNEL32 = SECTION_RVA + 0x200, NEEDS = KERNEL32 + 13, LATE = NEEDS + 10;

TEST(PeImports, ReadsBothTablesOrSaysWhatIsDamaged)
{
    struct Case {
        const char* label;
        std::string image;
        std::vector<std::string> dlls, delayed;
        const char* error;   // nullptr: read
    } cases[] = {
        {"both tables",
         image_with(tables(import_entry(KERNEL32) + import_entry(NEEDS) + import_entry(0), delay_entry(1, LATE),
                           NAMES),
                    SECTION_RVA, SECTION_RVA + 0x100),
         {"KERNEL32.dll", "needs.dll"}, {"late.dll"}, nullptr},
        {"import table in no section", image_with(tables(import_entry(0), "", NAMES), 0x9000, 0), {}, {},
         "address 0x9000 lies in no section"},
        {"name in no section", image_with(tables(import_entry(0x9000), "", NAMES), SECTION_RVA, 0), {}, {},
         "address 0x9000 lies in no section"},
        {"name without its end",
         image_with(tables(import_entry(SECTION_RVA + 0x200) + import_entry(0), "", "KERNEL32.dll"), SECTION_RVA, 0),
         {}, {}, "names a DLL whose name does not end in the file"},
        {"table without its end",
         image_with(NAMES + import_entry(SECTION_RVA) + import_entry(SECTION_RVA), SECTION_RVA + 32, 0), {}, {},
         "its import table lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tavril::PeImage image = tavril::read_pe_headers(c.image);
        if (!c.error) {
            tavril::PeImports imports = tavril::read_pe_imports(c.image, image);
            EXPECT_EQ(imports.dlls, c.dlls);
            EXPECT_EQ(imports.delayed, c.delayed);
            continue;
        }
        try {
            tavril::read_pe_imports(c.image, image);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(PeImports, ADelayDescriptorWithAnAddressIsReadAsOne)
{
    // The oldest linkers wrote addresses instead of image-relative ones, in
    // 32-bit images: a base below 4 GiB.
    std::string file = image_with(tables(import_entry(0), delay_entry(0, 0x400000 + LATE), NAMES), 0,
                                  SECTION_RVA + 0x100);
    tavril::write_le(file, 0x98 + 24, 0x400000, 8);
    EXPECT_EQ(tavril::read_pe_imports(file, tavril::read_pe_headers(file)).delayed, std::vector<std::string>{"late.dll"});
}

TEST(PeImports, ACollectorReadsTheTablesAsTheWholeFileHasThem)
{
    // The section lies beyond the first 64 KiB, which the collector keeps
    // whole; pieces of every size cross its edges.
    const std::string section = tables(import_entry(KERNEL32) + import_entry(0), delay_entry(1, LATE), NAMES);
    const std::string file = image_with(section, SECTION_RVA, SECTION_RVA + 0x100, 0x30000) + std::string(5000, 'x');
    for (size_t piece : {size_t(1) << 16, size_t(1000), size_t(7)}) {
        SCOPED_TRACE(piece);
        tavril::PeImportCollector collector;
        for (size_t at = 0; at < file.size(); at += piece)
            collector.add(std::string_view(file).substr(at, piece));
        std::optional<tavril::PeImports> imports = collector.finish();
        ASSERT_TRUE(imports);
        EXPECT_EQ(imports->dlls, std::vector<std::string>{"KERNEL32.dll"});
        EXPECT_EQ(imports->delayed, std::vector<std::string>{"late.dll"});
    }

    // A file that is no image, or whose tables are damaged, has none.
    for (const std::string& other : {std::string("MZ not quite"),
                                     image_with(tables(import_entry(0x9000), "", NAMES), SECTION_RVA, 0)}) {
        tavril::PeImportCollector collector;
        collector.add(other);
        EXPECT_FALSE(collector.finish());
    }
}

}  // namespace
