#include "pack/names/system_dlls.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pack/base/text_encoding.h"

namespace tavril {

bool windows_provides_dll(std::string_view name)
{
    // Windows folds the case of module names; these are all ASCII.
    const std::string lower = ascii_lower(name);
    for (const char* prefix : {"api-ms-win-", "ext-ms-"}) {
        if (lower.rfind(prefix, 0) == 0)
            return true;
    }
    return std::binary_search(SYSTEM_DLL_NAMES, SYSTEM_DLL_NAMES + SYSTEM_DLL_COUNT, lower.c_str(),
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

}  // namespace tavril
