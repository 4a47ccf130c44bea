// The test of a build descriptor against its image: everything it points to
// must lie in a section of the image, or the launcher would read outside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>

#include "state/build_constants.h"

// The linker supplies this symbol; its address, not its content, is where the running test program
// is loaded.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const unsigned char* image()
{
    return reinterpret_cast<const unsigned char*>(&__ImageBase);
}

// p must point into this image, that is at static data: a stack or heap address would give a
// meaningless offset, cut to 32 bits.
uint32_t rva_of(const void* p)
{
    return static_cast<uint32_t>(static_cast<const unsigned char*>(p) - image());
}

// The headers and all sections lie below this size, so an offset at or past it is in no section.
uint32_t image_size()
{
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image() + __ImageBase.e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

// Constants at namespace scope, so that they lie in a readable section of the image and have an
// offset that section_span can find.
const unsigned char payload_bytes[64] = {1, 2, 3};
const wchar_t company[] = L"Company";
// Stands for the index's frame: only where it lies is checked here.
alignas(8) const unsigned char index_frame[48] = {0x28, 0xB5, 0x2F, 0xFD};

// A descriptor that passes every check, for a case to damage in one way. The four texts may share
// one address because each is checked by itself.
BuildDescriptor sound_descriptor()
{
    BuildDescriptor d = {};
    d.layout = BUILD_DESCRIPTOR_LAYOUT;
    d.payload_rva = rva_of(payload_bytes);
    d.payload_size = sizeof payload_bytes;
    d.company_rva = d.product_rva = d.version_rva = d.template_rva = rva_of(company);
    d.index_rva = rva_of(index_frame);
    d.index_count = 2;
    d.index_frame_size = sizeof index_frame;
    // Two entries of 16 bytes and 16 bytes for names make the 48 bytes of index_frame;
    // descriptor_fits_image reads neither this size nor the count.
    d.index_size = 2 * RECORD_INDEX_ENTRY_SIZE + 16;
    return d;
}

}  // namespace

// Offset 64 is inside the image but below its first section, so the header cases fail too. A size
// of 2^64 - 1 is compared with the room left in the section and not added to the offset, so it
// cannot wrap round to a small end.
TEST(BuildDescriptor, EverythingItPointsToMustLieInTheImage)
{
    struct Case {
        const char* what;
        void (*damage)(BuildDescriptor&);
        bool sound;
    } cases[] = {
        {"as written", [](BuildDescriptor&) {}, true},
        {"without index", [](BuildDescriptor& d) { d.index_rva = 0; d.index_count = 0; }, true},
        {"without texts", [](BuildDescriptor& d) { d.company_rva = d.template_rva = 0; }, true},
        {"never filled", [](BuildDescriptor& d) { d.payload_rva = 0; }, false},
        {"another layout", [](BuildDescriptor& d) { d.layout = BUILD_DESCRIPTOR_LAYOUT + 1; }, false},
        {"payload past the image", [](BuildDescriptor& d) { d.payload_rva = image_size() + 4096; }, false},
        {"payload far past it", [](BuildDescriptor& d) { d.payload_rva = 0xFFFFFFF0u; }, false},
        {"payload in the headers", [](BuildDescriptor& d) { d.payload_rva = 64; }, false},
        {"payload size past its section", [](BuildDescriptor& d) { d.payload_size = image_size(); }, false},
        {"payload size of 2^64 - 1", [](BuildDescriptor& d) { d.payload_size = ~0ull; }, false},
        {"company past the image", [](BuildDescriptor& d) { d.company_rva = 0x7FFFFFF0u; }, false},
        {"template at an odd address", [](BuildDescriptor& d) { d.template_rva += 1; }, false},
        {"index frame past its section", [](BuildDescriptor& d) { d.index_frame_size = image_size(); }, false},
        {"index frame of 2^32 - 1 bytes", [](BuildDescriptor& d) { d.index_frame_size = 0xFFFFFFFFu; }, false},
        {"index at an odd address", [](BuildDescriptor& d) { d.index_rva += 4; }, false},
        {"index past the image", [](BuildDescriptor& d) { d.index_rva = image_size() + 8; }, false},
        {"index in the headers", [](BuildDescriptor& d) { d.index_rva = 64; }, false},
        {"the most versions kept", [](BuildDescriptor& d) { d.keep_versions = KEEP_VERSIONS_MAX; }, true},
        {"more versions kept than a launcher holds",
         [](BuildDescriptor& d) { d.keep_versions = KEEP_VERSIONS_MAX + 1; }, false},
    };
    for (const Case& c : cases) {
        // A fresh descriptor each time keeps one case's damage out of the next.
        BuildDescriptor d = sound_descriptor();
        c.damage(d);
        EXPECT_EQ(descriptor_fits_image(d, image()), c.sound) << c.what;
    }
}
