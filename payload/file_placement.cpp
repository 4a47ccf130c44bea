#include "payload/file_placement.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "paths/file_retry.h"
#include "paths/long_path.h"
#include "payload/checked_files.h"
#include "payload/leftovers.h"
#include "payload/present_checksum.h"
#include "payload/unpack_progress.h"
#include "payload/unpack_seam.h"
#include "state/path_buffers.h"

void (*placement_give_up_others)();

namespace {

// Where the file is written: its temporary name beside the target, or its
// path in the staging tree.
PathBuffer write_path;
bool writing_staged;
// The directory whose dead temporary files were last removed.
PathBuffer swept_directory;

// Written, and asked for its times and given its write time.
const DWORD WRITE_ACCESS = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

struct OpenFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
    uint64_t left = 0;
    uint32_t checksum = 0;
    uint32_t record = 0;
    uLong crc = 0;
} file;

// Ends the run with "<before>'<path>'<after> ([Error n] reason)", the path
// as the user knows it.
[[noreturn]] void fail_on_path(const char* before, const wchar_t* path, const char* after, DWORD error)
{
    place_file_abandon();
    if (placement_give_up_others)
        placement_give_up_others();
    PathBuffer shown;
    char quoted_before[64], quoted_after[64];
    snprintf(quoted_before, sizeof quoted_before, "%s'", before);
    snprintf(quoted_after, sizeof quoted_after, "'%s", after);
    print_path_os_error(quoted_before, user_path_form(path, shown, PATH_CAPACITY), quoted_after, error);
    exit(EXIT_REPORTED_FAILURE);
}

// The record's name: its target file path below the target directory.
const wchar_t* record_part(const wchar_t* target)
{
    return target + wcslen(target_directory_long) + 1;
}

// The name the system gives the file open at handle, into found; its length
// (at most PATH_CAPACITY), or 0 when it gives none. Normalized where the
// system can: its long names, from the volume down. Some systems name no
// path of MAX_PATH or more that way; the file's name as the file system
// keeps it (from the volume root) then stands in, which is all the
// comparison below needs.
DWORD system_file_name(HANDLE handle, wchar_t* found)
{
    DWORD n = GetFinalPathNameByHandleW(handle, found, PATH_CAPACITY + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n != 0 && n <= PATH_CAPACITY)
        return n;
    // Only the writer asks, one file at a time.
    alignas(FILE_NAME_INFO) static BYTE buffer[sizeof(FILE_NAME_INFO) + sizeof(PathBuffer)];
    auto info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer) ||
        info->FileNameLength / sizeof(wchar_t) > PATH_CAPACITY)
        return 0;
    n = info->FileNameLength / sizeof(wchar_t);
    wmemcpy(found, info->FileName, n);
    found[n] = L'\0';
    return n;
}

// Ends the run unless the file system names the file open at handle as the
// record at target (a target file path) is named, ignoring case: an 8.3
// alias resolved to another long name, or a name the system trimmed, would
// put the record over another file.
void check_name_kept(HANDLE handle, const wchar_t* target)
{
    PathBuffer found;
    DWORD n = system_file_name(handle, found);
    const wchar_t* name = record_part(target);
    size_t length = wcslen(name);
    if (n > length && found[n - length - 1] == L'\\' &&
        CompareStringOrdinal(found + n - length, -1, name, -1, TRUE) == CSTR_EQUAL)
        return;
    place_file_abandon();
    if (placement_give_up_others)
        placement_give_up_others();
    // Both names below the target directory: as many components of the
    // system's name as the record's has.
    const wchar_t* named = L"?";
    if (n != 0) {
        size_t components = 1;
        for (const wchar_t* c = name; *c != L'\0'; ++c)
            components += *c == L'\\';
        named = found + n;
        while (named > found && (named[-1] != L'\\' || --components > 0))
            --named;
    }
    PathBuffer both;
    copy_wide_or_abort(both, name, PATH_CAPACITY);
    append_wide_or_abort(both, L"' is named '", PATH_CAPACITY);
    append_wide_or_abort(both, named, PATH_CAPACITY);
    fatal_path_error("Error, record '", both,
                     "' by the file system (a short alias or a trimmed name); the launcher does not write a record "
                     "under another name.");
}

// The same for the file now at target, found by its path.
void check_placed_name(const wchar_t* target)
{
    HANDLE handle = CreateFileW(target, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Gone already (the application's own cleaning, say): nothing to name.
    if (handle == INVALID_HANDLE_VALUE)
        return;
    check_name_kept(handle, target);
    CloseHandle(handle);
}

[[noreturn]] void fail_to_open(DWORD error)
{
    fail_on_path("Error, failed to open ", target_file_path, " for writing.", error);
}

// Whether the file at the target file path holds the record's content now.
// An empty file has nothing to check: any empty file is current then.
bool present_file_matches(uint64_t size, uint32_t checksum)
{
    if (size == 0) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(target_file_path, GetFileExInfoStandard, &data) &&
               !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
               data.nFileSizeLow == 0;
    }
    return file_holds(target_file_path, size, checksum);
}

// Moves from over to, replacing what is there; a read-only mark on a stale
// file is cleared first: the cache is the launcher's own. A directory in
// the way stays there however long one waits: no retry for it.
bool move_over(const wchar_t* from, const wchar_t* to)
{
    uint32_t waited = 0;
    bool cleared = false;
    for (;;) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING))
            return true;
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(to);
        bool present = attributes != INVALID_FILE_ATTRIBUTES;
        if (present && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(error);
            return false;
        }
        if (present && (attributes & FILE_ATTRIBUTE_READONLY) && !cleared) {
            cleared = true;
            SetFileAttributesW(to, attributes & ~FILE_ATTRIBUTE_READONLY);
            continue;
        }
        if (!pause_before_retry(error, waited)) {
            SetLastError(error);
            return false;
        }
    }
}

// The temporary name beside the target file: its directory, then
// "~tavril-unpack-" and this run's id. Sweeps that directory first when it
// is not the one swept last.
void form_temporary_path()
{
    copy_wide_or_abort(write_path, target_file_path, PATH_CAPACITY);
    wcsrchr(write_path, L'\\')[1] = L'\0';
    if (wcscmp(write_path, swept_directory) != 0) {
        copy_wide_or_abort(swept_directory, write_path, PATH_CAPACITY);
        swept_directory[wcslen(swept_directory) - 1] = L'\0';
        sweep_temporary_files(swept_directory);
        copy_wide_or_abort(swept_directory, write_path, PATH_CAPACITY);
    }
    if (!append_leftover_name(write_path, PATH_CAPACITY, LEFTOVER_TEMPORARY_SUFFIX))
        terminate_abnormally();
}

// The file being written holds its record's content: its stamp, taken
// through the handle where it will stand, so that no later query is needed.
void note_file_written()
{
    FileStamp stamp;
    if (file.size != 0 && file.record != NOT_IN_INDEX && held_file_stamp(file.handle, stamp))
        note_checked_file(file.record, stamp);
}

// The whole content is written: moves it over the target name when its
// checksum is right.
void finish_file()
{
    // The frame decoded, but the record is not what it says it is.
    if (static_cast<uint32_t>(file.crc) != file.checksum) {
        place_file_abandon();
        if (placement_give_up_others)
            placement_give_up_others();
        fatal_error("Error, couldn't decode attached data.");
    }
    // A staged file is in place with its whole tree.
    if (writing_staged) {
        note_file_written();
        CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
        return;
    }
    // Moved while still held, so that no sweep takes it for a dead run's.
    bool moved = move_over(write_path, target_file_path);
    DWORD error = GetLastError();
    if (moved)
        note_file_written();
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    if (moved) {
        check_placed_name(target_file_path);
        return;
    }
    // The target is held (the running application has it) or is no file:
    // it will do when it already holds the record's content.
    with_retries([] { return DeleteFileW(write_path) || GetLastError() == ERROR_FILE_NOT_FOUND; });
    if (!present_file_matches(file.size, file.checksum))
        fail_on_path("Error, couldn't replace ", target_file_path, ".", error);
}

}  // namespace

void* create_staged_file(const wchar_t* staged, bool* met)
{
    const unsigned long found_before = directories_found_existing();
    create_directories_for(staged);
    bool found = directories_found_existing() != found_before;
    // The staging tree is this run's own and new: its files are created, not
    // replaced, which spares the system a truncation. A name met twice is
    // replaced as beside the target.
    HANDLE handle = INVALID_HANDLE_VALUE;
    with_retries([&] {
        handle = CreateFileW(staged, WRITE_ACCESS, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            found = true;
            handle = CreateFileW(staged, WRITE_ACCESS, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        }
        return handle != INVALID_HANDLE_VALUE;
    });
    if (met != nullptr)
        *met = found;
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void place_file_begin(const wchar_t* target, const wchar_t* staged, uint64_t size, uint32_t checksum, uint32_t record,
                      void* opened, bool opened_met)
{
    copy_wide_or_abort(target_file_path, target, PATH_CAPACITY);
    writing_staged = staged != nullptr;
    file.handle = INVALID_HANDLE_VALUE;
    if (writing_staged) {
        copy_wide_or_abort(write_path, staged, PATH_CAPACITY);
        bool met = opened_met;
        file.handle = opened != nullptr ? opened : create_staged_file(write_path, &met);
        if (file.handle == nullptr)
            file.handle = INVALID_HANDLE_VALUE;
        // In the new tree, something there already under this name may be
        // another record's under another: what the system calls it decides.
        else if (met)
            check_name_kept(file.handle, target_file_path);
    } else {
        create_file_directories();
        form_temporary_path();
        // Shared for deleting only: the move into place while it is held.
        with_retries([] {
            file.handle = CreateFileW(write_path, WRITE_ACCESS, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
            return file.handle != INVALID_HANDLE_VALUE;
        });
    }
    if (file.handle == INVALID_HANDLE_VALUE)
        fail_to_open(GetLastError());
    file.size = size;
    file.left = size;
    file.checksum = checksum;
    file.record = record;
    file.crc = crc32_z(0, nullptr, 0);
    if (unpack_seam)
        unpack_seam(SEAM_FILE_OPENED, target_file_path);
    if (size == 0)
        finish_file();
}

void place_file_write(const unsigned char* piece, uint32_t length)
{
    file.crc = crc32_z(file.crc, piece, length);
    DWORD written = 0;
    if (!WriteFile(file.handle, piece, length, &written, nullptr)) {
        DWORD error = GetLastError();
        place_file_abandon();
        if (placement_give_up_others)
            placement_give_up_others();
        print_os_error("Error, couldn't unpack file to target path.", error);
        exit(EXIT_REPORTED_FAILURE);
    }
    file.left -= length;
    InterlockedExchangeAdd64(&unpack_bytes_written, length);
    if (unpack_seam)
        unpack_seam(SEAM_CHUNK_WRITTEN, target_file_path);
    if (file.left == 0)
        finish_file();
}

void place_file_abandon()
{
    if (file.handle == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    DeleteFileW(write_path);
}

void move_staged_file(const wchar_t* staged, const wchar_t* target, uint64_t size, uint32_t checksum, uint32_t record)
{
    copy_wide_or_abort(target_file_path, target, PATH_CAPACITY);
    create_file_directories();
    if (move_over(staged, target)) {
        check_placed_name(target);
        // A move may change a time the stamp holds.
        FileStamp stamp;
        if (size != 0 && file_stamp(target, size, stamp))
            note_checked_file(record, stamp);
        else
            forget_checked_file(record);
        return;
    }
    DWORD error = GetLastError();
    if (!present_file_matches(size, checksum))
        fail_on_path("Error, couldn't replace ", target_file_path, ".", error);
}
