#include "payload/present_files.h"

#include <wchar.h>
#include <windows.h>

#include "payload/payload_format.h"
#include "payload/present_checksum.h"
#include "payload/record_names.h"
#include "payload/record_index.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

struct PresentFileWork {
    const RecordIndexEntry* index;
    uint32_t count;
    unsigned char* current;
    LONG volatile next;   // the next entry to take
};

// Takes entries until none is left. Empty files are never current: an empty
// file has no content to check, so every run writes it again.
DWORD WINAPI check_entries(void* argument)
{
    PresentFileWork* work = static_cast<PresentFileWork*>(argument);
    PathBuffer path;
    for (;;) {
        LONG i = InterlockedIncrement(&work->next) - 1;
        if (i >= static_cast<LONG>(work->count))
            return 0;
        const RecordIndexEntry& entry = work->index[i];
        form_record_path(path, index_name(entry));
        work->current[i] = file_holds(path, entry.size, entry.checksum);
    }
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
    // Nothing can be current in a target directory that is not there (the
    // first run): no file needs looking at.
    DWORD attributes = GetFileAttributesW(target_directory_long);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    PresentFileWork work = {index, count, current, 0};
    // The other threads take entries beside this one; whichever cannot be
    // started leaves its share to the rest.
    HANDLE threads[PRESENT_FILE_THREADS_MAX];
    uint32_t started = 0;
    uint32_t threads_wanted = worker_thread_count();
    for (uint32_t t = 1; t < threads_wanted && t < count; ++t) {
        HANDLE thread = CreateThread(nullptr, 256 * 1024, check_entries, &work, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (thread)
            threads[started++] = thread;
    }
    check_entries(&work);
    if (started > 0)
        WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    for (uint32_t t = 0; t < started; ++t)
        CloseHandle(threads[t]);
}
