#include "payload/version_marker.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"
#include "state/version_marker_name.h"

namespace {

const wchar_t MARKER_FORM[] = L"TavrilVersionMarker1";
const wchar_t MARKER_NAME[] = L"" VERSION_MARKER_NAME;
enum : size_t {
    TIME_DIGITS = 16,
    // A company and a product of up to 1,000 characters each; a marker of
    // longer ones is not written, and its folder is never removed.
    MARKER_UNITS = 2048 + TIME_DIGITS,
};

// One marker at a time, written or read: no heap, no stack for its text.
wchar_t marker_text[MARKER_UNITS + 1];

bool marker_path(wchar_t* path, const wchar_t* directory)
{
    int n = swprintf(path, PATH_CAPACITY + 1, L"%ls\\%ls", directory, MARKER_NAME);
    return n > 0 && n <= static_cast<int>(PATH_CAPACITY);
}

// Appends text and its terminating 0 at units; false when it does not fit.
bool put_field(size_t& units, const wchar_t* text)
{
    size_t n = wcslen(text) + 1;
    if (units + n > MARKER_UNITS)
        return false;
    wmemcpy(marker_text + units, text, n);
    units += n;
    return true;
}

// The units of this launcher's marker without its time.
bool own_marker_head(size_t& units)
{
    units = 0;
    return put_field(units, MARKER_FORM) && put_field(units, company_name()) && put_field(units, product_name());
}

}  // namespace

bool write_version_marker(const wchar_t* directory)
{
    PathBuffer path;
    size_t units = 0;
    if (!marker_path(path, directory) || !own_marker_head(units))
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    wchar_t time[TIME_DIGITS + 1];
    swprintf(time, TIME_DIGITS + 1, L"%08lx%08lx", now.dwHighDateTime, now.dwLowDateTime);
    if (!put_field(units, time))
        return false;
    // Never through a link: the marker is the cache's own file.
    HANDLE file = INVALID_HANDLE_VALUE;
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(path));
    auto open_marker = [&] {
        file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, attributes, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return file != INVALID_HANDLE_VALUE;
    };
    if (!with_retries(open_marker))
        return false;
    DWORD bytes = static_cast<DWORD>(units * sizeof(wchar_t)), written = 0;
    bool whole = WriteFile(file, marker_text, bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    return whole;
}

bool read_version_marker(const wchar_t* directory, uint64_t& started)
{
    PathBuffer path;
    size_t head = 0;
    if (!marker_path(path, directory) || !own_marker_head(head))
        return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool plain = GetFileInformationByHandle(file, &information) &&
                 !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    // The expected head stays at the buffer's start; the marker is read
    // behind it and compared.
    const size_t expected_units = head + TIME_DIGITS + 1;
    DWORD bytes = 0;
    bool read = plain && expected_units * 2 <= MARKER_UNITS &&
                ReadFile(file, marker_text + head, static_cast<DWORD>((MARKER_UNITS - head) * sizeof(wchar_t)),
                         &bytes, nullptr);
    CloseHandle(file);
    if (!read || bytes != expected_units * sizeof(wchar_t))
        return false;
    const wchar_t* found = marker_text + head;
    if (wmemcmp(found, marker_text, head) != 0 || found[expected_units - 1] != L'\0')
        return false;
    started = 0;
    for (size_t i = 0; i < TIME_DIGITS; ++i) {
        wchar_t c = found[head + i];
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (digit < 0)
            return false;
        started = started << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}
