#include "payload/unpack_lock.h"

#include <wchar.h>
#include <windows.h>

#include "paths/directory_tree.h"
#include "paths/file_retry.h"
#include "state/path_buffers.h"

namespace {

const wchar_t LOCK_SUFFIX[] = L".tavril-lock";

HANDLE target_lock = INVALID_HANDLE_VALUE;

}  // namespace

bool beside_target_path(wchar_t* path, const wchar_t* target, const wchar_t* suffix, size_t capacity)
{
    size_t n = wcslen(target), m = wcslen(suffix);
    if (n == 0 || target[n - 1] == L'\\' || wcschr(target, L'\\') == nullptr || n + m > capacity)
        return false;
    wmemcpy(path, target, n);
    wmemcpy(path + n, suffix, m + 1);
    return true;
}

bool target_lock_path(wchar_t* path, const wchar_t* target, size_t capacity)
{
    return beside_target_path(path, target, LOCK_SUFFIX, capacity);
}

void lock_target_directory()
{
    PathBuffer path;
    if (!target_lock_path(path, target_directory_long, PATH_CAPACITY))
        return;
    // Everyone may open it at once: only the lock is exclusive. Its folder
    // is made only when it is missing (a first run): a warm start creates
    // no directory.
    auto open_lock_file = [&] {
        target_lock = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return target_lock != INVALID_HANDLE_VALUE;
    };
    if (!with_retries(open_lock_file) && GetLastError() == ERROR_PATH_NOT_FOUND) {
        create_parent_directories(path);
        with_retries(open_lock_file);
    }
    if (target_lock == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED first_byte = {};
    if (!LockFileEx(target_lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte)) {
        CloseHandle(target_lock);
        target_lock = INVALID_HANDLE_VALUE;
    }
}

void unlock_target_directory()
{
    if (target_lock == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED first_byte = {};
    UnlockFileEx(target_lock, 0, 1, 0, &first_byte);
    CloseHandle(target_lock);
    target_lock = INVALID_HANDLE_VALUE;
}

bool target_directory_locked()
{
    return target_lock != INVALID_HANDLE_VALUE;
}
