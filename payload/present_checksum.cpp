#include "payload/present_checksum.h"

#include <windows.h>
#include <zlib.h>

#include "paths/file_retry.h"

namespace {

// The size of what is at path, when it is a file.
bool file_size(const wchar_t* path, uint64_t& size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

enum Attempt { READ_WHOLE, READ_HELD, READ_FAILED };

// One attempt at reading the file whole. Read in pieces rather than mapped:
// a mapping costs more system calls per file than the reads of all but the
// largest files, and the running threads each need a buffer of their own,
// which the stack gives.
Attempt read_once(const wchar_t* path, PresentFile& present)
{
    // Read, write and delete sharing: a current file that another process
    // holds open (the child of an earlier run, say) is still recognised.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return is_transient_error(GetLastError()) ? READ_HELD : READ_FAILED;
    unsigned char piece[FILE_CHECKSUM_PIECE];
    uLong crc = crc32_z(0, nullptr, 0);
    uint64_t size = 0;
    Attempt outcome = READ_WHOLE;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
            // A range that another process has locked.
            outcome = is_transient_error(GetLastError()) ? READ_HELD : READ_FAILED;
            break;
        }
        if (got == 0)
            break;
        crc = crc32_z(crc, piece, got);
        size += got;
    }
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    present.size = size;
    present.crc = static_cast<uint32_t>(crc);
    return outcome;
}

}  // namespace

PresentFile file_checksum(const wchar_t* path)
{
    PresentFile present = {PRESENT_UNUSABLE, 0, 0};
    uint32_t waited = 0;
    for (;;) {
        Attempt attempt = read_once(path, present);
        if (attempt == READ_WHOLE) {
            present.state = PRESENT_READ;
            return present;
        }
        uint32_t error = last_system_error();
        // Access is denied for a directory too, and that does not pass.
        uint64_t size = 0;
        if (attempt == READ_FAILED || !file_size(path, size))
            return PresentFile{PRESENT_UNUSABLE, 0, 0};
        if (!pause_before_retry(error, waited))
            return PresentFile{PRESENT_HELD, size, 0};
    }
}

bool file_holds(const wchar_t* path, uint64_t size, uint32_t checksum, bool* read)
{
    if (read != nullptr)
        *read = false;
    if (size == 0)
        return false;
    PresentFile present = file_checksum(path);
    switch (present.state) {
    case PRESENT_READ: {
        bool holds = present.size == size && present.crc == checksum;
        if (read != nullptr)
            *read = holds;
        return holds;
    }
    case PRESENT_HELD:
        return present.size == size;
    default:
        return false;
    }
}
