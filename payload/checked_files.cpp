#include "payload/checked_files.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "payload/record_index.h"
#include "payload/unpack_lock.h"
#include "state/path_buffers.h"

namespace {

const wchar_t RECORD_SUFFIX[] = L".tavril-checked";
const wchar_t RECORD_TEMPORARY_SUFFIX[] = L".tavril-checked.tmp";
const char RECORD_MAGIC[8] = {'T', 'V', 'C', 'H', 'E', 'C', 'K', '1'};

// The record's header; count stamps follow it.
struct RecordHeader {
    char magic[8];
    uint32_t count;
    uint32_t index_checksum;   // of the decoded index: which build wrote it
    uint64_t index_size;
};
static_assert(sizeof(RecordHeader) == 24, "the layout is a file format");
static_assert(sizeof(FileStamp) == 16, "the layout is a file format");

FileStamp* stamps;
uint32_t stamp_count;
// This build's header, made once: the index's checksum runs over all of it.
RecordHeader this_build;
LONG volatile record_changed;
bool distrusted;

uint64_t file_time(const FILETIME& time)
{
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A zero stamp is "nothing known".
bool is_known(const FileStamp& stamp)
{
    return stamp.written != 0 || stamp.created != 0;
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    return a.written == b.written && a.created == b.created;
}

// The stamp of these times; false when it would be the zero stamp.
bool stamp_of(const FILETIME& written, const FILETIME& created, FileStamp& stamp)
{
    stamp.written = file_time(written);
    stamp.created = file_time(created);
    return is_known(stamp);
}

RecordHeader header_of_this_build(uint32_t count)
{
    RecordHeader header;
    memcpy(header.magic, RECORD_MAGIC, sizeof header.magic);
    header.count = count;
    header.index_checksum = record_index_checksum();
    header.index_size = record_index_size();
    return header;
}

// Reads the whole record into stamps, when it is this build's.
bool read_record(const wchar_t* path, uint32_t count)
{
    HANDLE file = CreateFileW(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One that someone else could have written says nothing.
    if (!cache_file_trusted(file)) {
        CloseHandle(file);
        return false;
    }
    RecordHeader header;
    LARGE_INTEGER size;
    DWORD got = 0, wanted = count * DWORD(sizeof(FileStamp));
    bool read = GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) == sizeof header + uint64_t(wanted) &&
                ReadFile(file, &header, sizeof header, &got, nullptr) && got == sizeof header &&
                memcmp(&header, &this_build, sizeof header) == 0 &&
                ReadFile(file, stamps, wanted, &got, nullptr) && got == wanted;
    CloseHandle(file);
    return read;
}

bool write_record(const wchar_t* path)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    // Moved over the record: the record has the descriptor it is made with.
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(path));
    with_retries([&] {
        file = CreateFileW(path, GENERIC_WRITE, 0, attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0, wanted = stamp_count * DWORD(sizeof(FileStamp));
    bool written = WriteFile(file, &this_build, sizeof this_build, &put, nullptr) && put == sizeof this_build &&
                   WriteFile(file, stamps, wanted, &put, nullptr) && put == wanted;
    return CloseHandle(file) && written;
}

}  // namespace

bool checked_files_path(wchar_t* path, const wchar_t* target, size_t capacity)
{
    return beside_target_path(path, target, RECORD_SUFFIX, capacity);
}

bool file_stamp(const wchar_t* path, uint64_t size, FileStamp& stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) != size)
        return false;
    return stamp_of(data.ftLastWriteTime, data.ftCreationTime, stamp);
}

bool held_file_stamp(void* handle, FileStamp& stamp)
{
    // The write time is set rather than read: a file system may move it
    // once more when the handle closes, unless it was set through the
    // handle. Set first, since setting it may move another time (the change
    // time, which some systems give as the creation time).
    FILETIME now, created, written;
    GetSystemTimeAsFileTime(&now);
    return SetFileTime(handle, nullptr, nullptr, &now) && GetFileTime(handle, &created, nullptr, &written) &&
           stamp_of(written, created, stamp);
}

void load_checked_files(uint32_t count)
{
    // The record is read and written in one call each.
    if (count > (MAXDWORD - sizeof(RecordHeader)) / sizeof(FileStamp))
        return;
    stamps = static_cast<FileStamp*>(calloc(count, sizeof(FileStamp)));
    if (stamps == nullptr)
        return;
    stamp_count = count;
    this_build = header_of_this_build(count);
    PathBuffer path;
    if (!checked_files_path(path, target_directory_long, PATH_CAPACITY) || !read_record(path, count)) {
        memset(stamps, 0, count * sizeof(FileStamp));
        record_changed = 1;
    }
}

bool checked_file_unchanged(uint32_t i, const FileStamp& stamp)
{
    return i < stamp_count && is_known(stamps[i]) && same_stamp(stamps[i], stamp);
}

void note_checked_file(uint32_t i, const FileStamp& stamp)
{
    if (i >= stamp_count || same_stamp(stamps[i], stamp))
        return;
    stamps[i] = stamp;
    InterlockedExchange(&record_changed, 1);
}

void forget_checked_file(uint32_t i)
{
    note_checked_file(i, FileStamp{0, 0});
}

void distrust_checked_files()
{
    distrusted = true;
}

void save_checked_files()
{
    // Without the lock another launcher, perhaps of another build, may
    // have changed a file between this run's writing and its stamp.
    if (stamps == nullptr || distrusted || !record_changed || !target_directory_locked())
        return;
    PathBuffer path, temporary;
    if (!checked_files_path(path, target_directory_long, PATH_CAPACITY) ||
        !beside_target_path(temporary, target_directory_long, RECORD_TEMPORARY_SUFFIX, PATH_CAPACITY))
        return;
    // Written whole under another name and moved over: a record cut short
    // is never read.
    if (!write_record(temporary) ||
        !with_retries([&] { return MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING) != 0; }))
        DeleteFileW(temporary);
}
