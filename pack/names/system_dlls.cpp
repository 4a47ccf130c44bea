#include "pack/names/system_dlls.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tavril {

namespace {

// Windows folds the case of module names; these are all ASCII.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

bool windows_provides_dll(std::string_view name)
{
    const std::string lower = ascii_lower(name);
    for (const char* prefix : {"api-ms-win-", "ext-ms-"}) {
        if (lower.rfind(prefix, 0) == 0)
            return true;
    }
    return std::binary_search(SYSTEM_DLL_NAMES, SYSTEM_DLL_NAMES + SYSTEM_DLL_COUNT, lower.c_str(),
                              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

}  // namespace tavril
