/*
 * Converts between the two path forms by comparing prefixes alone, without asking the system
 * whether the path exists. Both conversions build their text through join, which holds the one
 * capacity check. The more specific prefixes are tested first, since the shorter ones match the
 * same paths.
 */
#include "paths/long_path.h"

#include <wchar.h>

namespace {

// "\\?\" and "\\?\UNC\".
const wchar_t LONG_PREFIX[] = L"\\\\?\\";
const wchar_t LONG_UNC_PREFIX[] = L"\\\\?\\UNC\\";

bool starts_with(const wchar_t* text, const wchar_t* prefix)
{
    return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// prefix, then text.
bool join(wchar_t* out, size_t capacity, const wchar_t* prefix, const wchar_t* text)
{
    size_t a = wcslen(prefix), b = wcslen(text);
    // capacity leaves out the terminator, so out needs capacity + 1 units: 4 + 14 fits a capacity
    // of 18 and writes 19.
    if (a + b > capacity)
        return false;
    wmemcpy(out, prefix, a);
    wmemcpy(out + a, text, b + 1);
    return true;
}

// Whether text, after a prefix, is "server\share" and nothing more.
bool is_share(const wchar_t* text)
{
    const wchar_t* separator = wcschr(text, L'\\');
    return separator != nullptr && separator != text && separator[1] != L'\0' &&
           wcschr(separator + 1, L'\\') == nullptr;
}

}  // namespace

bool long_path_form(wchar_t* out, const wchar_t* full_path, size_t capacity)
{
    // "\\?\..." and "\\.\..." are taken as they are.
    if (starts_with(full_path, L"\\\\") && (full_path[2] == L'?' || full_path[2] == L'.') && full_path[3] == L'\\')
        return join(out, capacity, L"", full_path);
    // Skips the path's own two backslashes, as the prefix ends in one: "\\server\share" becomes
    // "\\?\UNC\server\share".
    if (starts_with(full_path, L"\\\\"))
        return join(out, capacity, LONG_UNC_PREFIX, full_path + 2);
    if (is_drive_letter(full_path[0]) && full_path[1] == L':' && full_path[2] == L'\\')
        return join(out, capacity, LONG_PREFIX, full_path);
    return join(out, capacity, L"", full_path);
}

const wchar_t* user_path_form(const wchar_t* path, wchar_t* out, size_t capacity)
{
    if (starts_with(path, LONG_UNC_PREFIX)) {
        // Shorter than the path it comes from: it always fits a buffer of
        // the same capacity.
        if (join(out, capacity, L"\\\\", path + wcslen(LONG_UNC_PREFIX)))
            return out;
        return path;
    }
    // Without a drive behind it the prefix stays, as the rest would not be a full path by itself.
    if (starts_with(path, LONG_PREFIX) && is_drive_letter(path[4]) && path[5] == L':')
        return path + wcslen(LONG_PREFIX);
    return path;
}

bool is_volume_root(const wchar_t* path)
{
    // Must come before the shorter prefix, which would leave "UNC\server\share" and fail the drive
    // test.
    if (starts_with(path, LONG_UNC_PREFIX))
        return is_share(path + wcslen(LONG_UNC_PREFIX));
    if (starts_with(path, LONG_PREFIX))
        path += wcslen(LONG_PREFIX);
    else if (starts_with(path, L"\\\\"))
        return is_share(path + 2);
    // A final backslash makes it no root: "C:\" gives false.
    return is_drive_letter(path[0]) && path[1] == L':' && path[2] == L'\0';
}
