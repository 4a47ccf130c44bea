// Which DLLs Windows itself provides to a program that imports them: the API
// sets, names the loader maps onto its own DLLs, and the DLLs whose import
// libraries the toolchain's Windows headers and libraries ship (read from
// them when tavril-pack is built: cmake/system_dll_names.py).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavril {

// Lower case, sorted; made by the build.
extern const char* const SYSTEM_DLL_NAMES[];
extern const size_t SYSTEM_DLL_COUNT;

// Whether name, as an import table gives it, is an API set (api-ms-win-*,
// ext-ms-*) or one of Windows' own DLLs; letter case aside.
bool windows_provides_dll(std::string_view name);

}  // namespace tavril
