#include "state/build_constants.h"

#include <windows.h>

// The image's own base, wherever the loader put it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

const unsigned char* at_rva(uint32_t rva)
{
    return reinterpret_cast<const unsigned char*>(&__ImageBase) + rva;
}

const wchar_t* text_at(uint32_t rva)
{
    return rva == 0 ? L"" : reinterpret_cast<const wchar_t*>(at_rva(rva));
}

// The loaded section of image that holds rva, as [begin, end) image offsets;
// false when no readable section does.
bool section_span(const unsigned char* image, uint32_t rva, uint64_t& begin, uint64_t& end)
{
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        uint64_t start = section->VirtualAddress, stop = start + section->Misc.VirtualSize;
        if (rva >= start && rva < stop && (section->Characteristics & IMAGE_SCN_MEM_READ)) {
            begin = start;
            end = stop;
            return true;
        }
    }
    return false;
}

// size bytes from rva lie within one section.
bool bytes_fit(const unsigned char* image, uint32_t rva, uint64_t size)
{
    uint64_t begin = 0, end = 0;
    return section_span(image, rva, begin, end) && size <= end - rva;
}

// A UTF-16 text at rva ends within its section; 0 stands for no text.
bool text_fits(const unsigned char* image, uint32_t rva)
{
    if (rva == 0)
        return true;
    uint64_t begin = 0, end = 0;
    if (!section_span(image, rva, begin, end) || rva % 2 != 0)
        return false;
    for (uint64_t at = rva; at + 2 <= end; at += 2) {
        if (*reinterpret_cast<const uint16_t*>(image + at) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool descriptor_fits_image(const volatile BuildDescriptor& descriptor, const unsigned char* image)
{
    if (descriptor.layout != BUILD_DESCRIPTOR_LAYOUT || descriptor.payload_rva == 0)
        return false;
    if (!bytes_fit(image, descriptor.payload_rva, descriptor.payload_size))
        return false;
    if (descriptor.keep_versions > KEEP_VERSIONS_MAX)
        return false;
    if (!text_fits(image, descriptor.company_rva) || !text_fits(image, descriptor.product_rva) ||
        !text_fits(image, descriptor.version_rva) || !text_fits(image, descriptor.template_rva))
        return false;
    // The index's frame is checked here for where it lies; what it decodes
    // to is checked where it is decoded, and an index that fails there is
    // only not used.
    uint32_t index_rva = descriptor.index_rva;
    if (index_rva == 0)
        return true;
    return index_rva % 8 == 0 && bytes_fit(image, index_rva, descriptor.index_frame_size);
}

bool build_descriptor_sound()
{
    // Checked once: the answer cannot change while the image is loaded.
    static int sound = -1;
    if (sound < 0)
        sound = descriptor_fits_image(tavril_build_descriptor, reinterpret_cast<const unsigned char*>(&__ImageBase));
    return sound != 0;
}

bool build_descriptor_filled()
{
    return tavril_build_descriptor.payload_rva != 0;
}

const unsigned char* payload_address()
{
    return at_rva(tavril_build_descriptor.payload_rva);
}

uint64_t payload_size()
{
    return build_descriptor_filled() ? tavril_build_descriptor.payload_size : 0;
}

const wchar_t* company_name()
{
    return text_at(tavril_build_descriptor.company_rva);
}

const wchar_t* product_name()
{
    return text_at(tavril_build_descriptor.product_rva);
}

const wchar_t* version_text()
{
    return text_at(tavril_build_descriptor.version_rva);
}

const wchar_t* target_template()
{
    return text_at(tavril_build_descriptor.template_rva);
}

const unsigned char* record_index_frame()
{
    uint32_t rva = tavril_build_descriptor.index_rva;
    return rva == 0 || !build_descriptor_filled() ? nullptr : at_rva(rva);
}

uint32_t keep_versions()
{
    return build_descriptor_filled() ? tavril_build_descriptor.keep_versions : 0;
}
