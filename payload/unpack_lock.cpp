#include "payload/unpack_lock.h"

#include <wchar.h>
#include <windows.h>

#include "paths/directory_tree.h"
#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "state/path_buffers.h"

namespace {

const wchar_t LOCK_SUFFIX[] = L".tavril-lock";

HANDLE target_lock = INVALID_HANDLE_VALUE;
bool in_use_wanted = false;
bool in_use_held = false;
bool unpack_held = false;

OVERLAPPED at_byte(DWORD offset)
{
    OVERLAPPED place = {};
    place.Offset = offset;
    return place;
}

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
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(path));
    auto open_lock_file = [&] {
        target_lock = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return target_lock != INVALID_HANDLE_VALUE;
    };
    if (!with_retries(open_lock_file) && GetLastError() == ERROR_PATH_NOT_FOUND) {
        create_parent_directories(path);
        with_retries(open_lock_file);
    }
    if (target_lock == INVALID_HANDLE_VALUE)
        return;
    // In use first, then unpacking: a launcher waiting for another's
    // unpacking shares the use with it, and a remover never waits, so the
    // two orders cannot meet.
    if (in_use_wanted) {
        OVERLAPPED use = at_byte(IN_USE_LOCK_BYTE);
        in_use_held = LockFileEx(target_lock, 0, 0, 1, 0, &use) != FALSE;
    }
    OVERLAPPED unpacking = at_byte(UNPACK_LOCK_BYTE);
    unpack_held = LockFileEx(target_lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &unpacking) != FALSE;
    if (!unpack_held && !in_use_held) {
        CloseHandle(target_lock);
        target_lock = INVALID_HANDLE_VALUE;
    }
}

void hold_target_in_use()
{
    in_use_wanted = true;
}

void unlock_target_directory()
{
    if (target_lock == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED unpacking = at_byte(UNPACK_LOCK_BYTE);
    if (unpack_held)
        UnlockFileEx(target_lock, 0, 1, 0, &unpacking);
    unpack_held = false;
    // The use lasts as long as the process: the system releases it when
    // the launcher ends, however it ends.
    if (in_use_held)
        return;
    CloseHandle(target_lock);
    target_lock = INVALID_HANDLE_VALUE;
}

bool target_directory_locked()
{
    return unpack_held;
}
