// What a build fixes: the payload and the names the templates hand out. The
// definitions come from the build object that tavril-pack generates.
#pragma once

#include <stdint.h>

extern "C" {
extern const unsigned char tavril_payload[];
extern const uint64_t tavril_payload_size;  // total bytes, length field included
extern const wchar_t tavril_company_name[];
extern const wchar_t tavril_product_name[];
extern const wchar_t tavril_version[];
extern const wchar_t tavril_target_template[];
}
