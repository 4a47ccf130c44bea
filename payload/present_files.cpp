#include "payload/present_files.h"

#include <wchar.h>
#include <windows.h>

#include "payload/checked_files.h"
#include "payload/payload_format.h"
#include "payload/present_checksum.h"
#include "payload/record_names.h"
#include "payload/record_index.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

struct EntryWork {
    const RecordIndexEntry* index;
    uint32_t count;
    unsigned char* current;
    void (*each)(EntryWork& work, uint32_t i, wchar_t* path);
    LONG volatile next;   // the next entry to take
};

// Takes entries until none is left.
DWORD WINAPI take_entries(void* argument)
{
    EntryWork* work = static_cast<EntryWork*>(argument);
    PathBuffer path;
    for (;;) {
        LONG i = InterlockedIncrement(&work->next) - 1;
        if (i >= static_cast<LONG>(work->count))
            return 0;
        form_record_path(path, index_name(work->index[i]));
        work->each(*work, static_cast<uint32_t>(i), path);
    }
}

// Runs work.each for every entry, on this thread and a few others; whichever
// thread cannot be started leaves its share to the rest.
void on_threads(EntryWork& work)
{
    HANDLE threads[PRESENT_FILE_THREADS_MAX];
    uint32_t started = 0;
    uint32_t threads_wanted = worker_thread_count();
    for (uint32_t t = 1; t < threads_wanted && t < work.count; ++t) {
        HANDLE thread = CreateThread(nullptr, 256 * 1024, take_entries, &work, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (thread)
            threads[started++] = thread;
    }
    take_entries(&work);
    if (started > 0)
        WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    for (uint32_t t = 0; t < started; ++t)
        CloseHandle(threads[t]);
}

// A file the last run left with the stamp it has now is current unread.
// Empty files are never current: an empty file has no content to check, so
// every run writes it again.
void check_entry(EntryWork& work, uint32_t i, wchar_t* path)
{
    const RecordIndexEntry& entry = work.index[i];
    FileStamp stamp;
    // Taken before the content is read: a change while it is read leaves
    // the file with another stamp, to be checked again next time.
    bool stamped = entry.size != 0 && file_stamp(path, entry.size, stamp);
    if (stamped && checked_file_unchanged(i, stamp)) {
        work.current[i] = 1;
        return;
    }
    bool read = false;
    work.current[i] = file_holds(path, entry.size, entry.checksum, &read);
    if (stamped && read)
        note_checked_file(i, stamp);
    else
        forget_checked_file(i);
}

}  // namespace

uint32_t worker_thread_count()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    uint32_t processors = system.dwNumberOfProcessors;
    return processors < 1 ? 1 : processors > PRESENT_FILE_THREADS_MAX ? PRESENT_FILE_THREADS_MAX : processors;
}

bool form_record_path(wchar_t* path, const wchar_t* name)
{
    size_t directory = wcslen(target_directory_long);
    size_t length = wcsnlen(name, RECORD_NAME_MAX_UNITS + 1);
    if (length > RECORD_NAME_MAX_UNITS || directory + 1 + length > PATH_CAPACITY)
        return false;
    wmemcpy(path, target_directory_long, directory);
    path[directory] = L'\\';
    wmemcpy(path + directory + 1, name, length);
    path[directory + 1 + length] = L'\0';
    return true;
}

bool index_names_usable(const RecordIndexEntry* index, uint32_t count)
{
    PathBuffer path;
    for (uint32_t i = 0; i < count; ++i) {
        const wchar_t* name = index_name(index[i]);
        if (name[0] == L'\0' || record_name_problem(name) != nullptr || !form_record_path(path, name))
            return false;
    }
    return true;
}

void check_present_files(const RecordIndexEntry* index, uint32_t count, unsigned char* current)
{
    // Read on a first run too: what it writes goes in the record.
    load_checked_files(count);
    // Nothing can be current in a target directory that is not there (the
    // first run): no file needs looking at.
    DWORD attributes = GetFileAttributesW(target_directory_long);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    EntryWork work = {index, count, current, check_entry, 0};
    on_threads(work);
}
