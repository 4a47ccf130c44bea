#include "state/launcher_manifest.h"

#include <string.h>
#include <windows.h>

namespace {

// The manifest's characters as ASCII: the zero bytes of UTF-16 dropped, so
// that both encodings read alike. Manifests are a few kilobytes; one larger
// than this is read as far as it goes.
enum : size_t { MANIFEST_BYTES = 65536 };
char ascii[MANIFEST_BYTES + 1];

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The level attribute of the tag that starts at tag (after the element's
// name) and ends at its '>': whether it asks for elevation.
bool tag_asks_elevation(const char* tag)
{
    const char* end = strchr(tag, '>');
    if (end == nullptr)
        end = tag + strlen(tag);
    static const char level[] = "level";
    for (const char* at = tag; at + sizeof level - 1 <= end; ++at) {
        if (!is_space(at[-1]) || strncmp(at, level, sizeof level - 1) != 0)
            continue;
        const char* c = at + sizeof level - 1;
        while (c < end && is_space(*c))
            ++c;
        if (c == end || *c != '=')
            continue;
        ++c;
        while (c < end && is_space(*c))
            ++c;
        if (c == end || (*c != '"' && *c != '\''))
            return true;
        const char quote = *c++;
        const char* value_end = static_cast<const char*>(memchr(c, quote, static_cast<size_t>(end - c)));
        static const char as_invoker[] = "asInvoker";
        return value_end == nullptr || static_cast<size_t>(value_end - c) != sizeof as_invoker - 1 ||
               strncmp(c, as_invoker, sizeof as_invoker - 1) != 0;
    }
    // An element without a readable level: taken at its worst.
    return true;
}

bool asks_elevation;

BOOL CALLBACK look_at_language(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR)
{
    HRSRC found = FindResourceExW(module, type, name, language);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes != nullptr &&
        manifest_text_asks_elevation(static_cast<const unsigned char*>(bytes), SizeofResource(module, found)))
        asks_elevation = true;
    return TRUE;
}

BOOL CALLBACK look_at_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR)
{
    EnumResourceLanguagesW(module, type, name, look_at_language, 0);
    return TRUE;
}

}  // namespace

bool manifest_text_asks_elevation(const unsigned char* text, size_t size)
{
    size_t n = 0;
    for (size_t i = 0; i < size && n < MANIFEST_BYTES; ++i) {
        if (text[i] != 0)
            ascii[n++] = static_cast<char>(text[i]);
    }
    ascii[n] = '\0';
    static const char element[] = "requestedExecutionLevel";
    for (const char* at = strstr(ascii, element); at != nullptr; at = strstr(at + 1, element)) {
        // The element's name ends there: "<requestedExecutionLevel" or
        // "<prefix:requestedExecutionLevel".
        const char after = at[sizeof element - 1];
        bool is_element = at > ascii && (at[-1] == '<' || at[-1] == ':') &&
                          (is_space(after) || after == '/' || after == '>');
        if (is_element && tag_asks_elevation(at + sizeof element - 1))
            return true;
    }
    return false;
}

bool own_manifest_asks_elevation()
{
    static bool known = false;
    if (!known) {
        // Every manifest of the image, in every language: whichever the
        // system takes, the launcher trusts no more than it allows.
        EnumResourceNamesW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(24), look_at_name, 0);
        known = true;
    }
    return asks_elevation;
}
