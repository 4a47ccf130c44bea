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

}  // namespace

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
