#include "payload/unpack.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <zlib.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/record_names.h"
#include "payload/unpack_lock.h"
#include "state/path_buffers.h"

void (*unpack_seam)(UnpackSeam point, const wchar_t* target_path);

namespace {

wchar_t record_name[RECORD_NAME_MAX_UNITS + 1];
unsigned char chunk[UNPACK_CHUNK_SIZE];
// A file is written under this name in its own directory, then moved over
// its target name once it is whole and its checksum is right.
PathBuffer temporary_path;
// The directory whose leftover temporary files were last removed.
PathBuffer swept_directory;

// Reads the next name unit by unit up to its terminator; an empty name is the
// end marker.
void read_record_name()
{
    for (size_t i = 0;; ++i) {
        payload_read(&record_name[i], sizeof record_name[i]);
        if (record_name[i] == L'\0')
            return;
        // The last unit of the buffer is the terminator's: a longer name
        // cannot be held and is never cut short.
        if (i == RECORD_NAME_MAX_UNITS)
            terminate_abnormally();
    }
}

// A name that could reach outside the target directory, or that Windows
// would not take for a file below it, ends the run before anything of its
// record is written.
void check_record_name()
{
    const char* problem = record_name_problem(record_name);
    if (problem == nullptr)
        return;
    // Shown on one line whatever it holds.
    wchar_t shown[RECORD_NAME_MAX_UNITS + 1];
    for (size_t i = 0;; ++i) {
        shown[i] = record_name[i] != L'\0' && record_name[i] < 0x20 ? L'?' : record_name[i];
        if (shown[i] == L'\0')
            break;
    }
    fprintf(stderr, "Error, record name '%ls' %s.\n", shown, problem);
    exit(EXIT_REPORTED_FAILURE);
}

uint32_t chunk_length(uint64_t left)
{
    return left < UNPACK_CHUNK_SIZE ? static_cast<uint32_t>(left) : UNPACK_CHUNK_SIZE;
}

// The stream cannot be skipped: a current file's content is decoded anyway.
void discard_content(uint64_t size)
{
    for (uint64_t left = size; left > 0;) {
        uint32_t n = chunk_length(left);
        payload_read(chunk, n);
        left -= n;
    }
}

[[noreturn]] void fail_to_open_target()
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", target_file_path);
    exit(EXIT_REPORTED_FAILURE);
}

const wchar_t TEMPORARY_PREFIX[] = L"\\~tavril-unpack-";
const wchar_t TEMPORARY_SUFFIX[] = L".tmp";

// Removes the temporary files that a killed launcher left in directory.
// One that a running launcher still holds cannot be deleted and stays.
void sweep_temporary_files(const wchar_t* directory)
{
    PathBuffer pattern;
    copy_wide_or_abort(pattern, directory, PATH_CAPACITY);
    append_wide_or_abort(pattern, TEMPORARY_PREFIX, PATH_CAPACITY);
    append_wide_or_abort(pattern, L"*", PATH_CAPACITY);
    append_wide_or_abort(pattern, TEMPORARY_SUFFIX, PATH_CAPACITY);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        PathBuffer leftover;
        copy_wide_or_abort(leftover, directory, PATH_CAPACITY);
        append_wide_or_abort(leftover, L"\\", PATH_CAPACITY);
        append_wide_or_abort(leftover, found.cFileName, PATH_CAPACITY);
        DeleteFileW(leftover);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The temporary name beside the target file: its directory, then
// "~tavril-unpack-" and this process's id. Sweeps that directory first when
// it is not the one swept last.
void form_temporary_path()
{
    PathBuffer directory;
    copy_wide_or_abort(directory, target_file_path, PATH_CAPACITY);
    *wcsrchr(directory, L'\\') = L'\0';
    if (wcscmp(directory, swept_directory) != 0) {
        sweep_temporary_files(directory);
        copy_wide_or_abort(swept_directory, directory, PATH_CAPACITY);
    }
    char process_id[16];
    snprintf(process_id, sizeof process_id, "%08lx", GetCurrentProcessId());
    copy_wide_or_abort(temporary_path, directory, PATH_CAPACITY);
    append_wide_or_abort(temporary_path, TEMPORARY_PREFIX, PATH_CAPACITY);
    append_narrow_or_abort(temporary_path, process_id, PATH_CAPACITY);
    append_wide_or_abort(temporary_path, TEMPORARY_SUFFIX, PATH_CAPACITY);
}

// Whether the file at the target file path holds the record's content now.
// An empty file cannot be checksummed: any empty file is current then.
bool present_file_matches(uint64_t size, uint32_t checksum)
{
    if (size == 0) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(target_file_path, GetFileExInfoStandard, &data) &&
               !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeHigh == 0 &&
               data.nFileSizeLow == 0;
    }
    uint32_t present = file_checksum(target_file_path);
    return present != 0 && present == checksum;
}

// Writes the record's content under the temporary name and moves it over the
// target name only when it is whole and right, so that no other process ever
// sees a partial file under a record's name.
void write_target_file(uint64_t size, uint32_t checksum)
{
    create_file_directories();
    form_temporary_path();
    HANDLE file = CreateFileW(temporary_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail_to_open_target();
    if (unpack_seam)
        unpack_seam(SEAM_FILE_OPENED, target_file_path);
    uLong crc = crc32_z(0, nullptr, 0);
    for (uint64_t left = size; left > 0;) {
        uint32_t n = chunk_length(left);
        payload_read(chunk, n);
        crc = crc32_z(crc, chunk, n);
        DWORD written = 0;
        if (!WriteFile(file, chunk, n, &written, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            DeleteFileW(temporary_path);
            print_os_error("Error, couldn't unpack file to target path.", error);
            exit(EXIT_REPORTED_FAILURE);
        }
        left -= n;
        if (unpack_seam)
            unpack_seam(SEAM_CHUNK_WRITTEN, target_file_path);
    }
    CloseHandle(file);
    // The frame decoded, but the record is not what it says it is.
    if (static_cast<uint32_t>(crc) != checksum) {
        DeleteFileW(temporary_path);
        fatal_error("Error, couldn't decode attached data.");
    }
    if (MoveFileExW(temporary_path, target_file_path, MOVEFILE_REPLACE_EXISTING))
        return;
    // The target is in use (the running application holds it) or is no
    // file: it will do when it already holds the record's content.
    DeleteFileW(temporary_path);
    if (!present_file_matches(size, checksum))
        fail_to_open_target();
}

}  // namespace

void unpack_payload()
{
    lock_target_directory();
    for (;;) {
        read_record_name();
        if (record_name[0] == L'\0')
            break;
        check_record_name();
        copy_wide_or_abort(target_file_path, target_directory, PATH_CAPACITY);
        append_wide_or_abort(target_file_path, L"\\", PATH_CAPACITY);
        append_wide_or_abort(target_file_path, record_name, PATH_CAPACITY);
        // The first record is the main executable, current or not.
        if (child_executable_path[0] == L'\0')
            copy_wide_or_abort(child_executable_path, target_file_path, PATH_CAPACITY);
        // Both fields are little-endian, as is this machine.
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        uint32_t present = file_checksum(target_file_path);
        if (present != 0 && present == checksum)
            discard_content(size);
        else
            write_target_file(size, checksum);
    }
    payload_close();
    unlock_target_directory();
}

uint32_t file_checksum(const wchar_t* path)
{
    // Read, write and delete sharing: a current file that another process
    // holds open (the child of an earlier run, say) is still recognised.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return 0;
    }
    uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
    // An empty file cannot be mapped; it counts as absent and is written.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        CloseHandle(file);
        return 0;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        CloseHandle(mapping);
        CloseHandle(file);
        return 0;
    }
    uint32_t crc = static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(view), static_cast<z_size_t>(size)));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(file);
    // 0 stands for "no usable file", so a real CRC-32 of 0 is moved aside.
    return crc == 0 ? 1 : crc;
}
