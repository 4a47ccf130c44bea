#include "payload/unpack_lock.h"

#include <wchar.h>
#include <windows.h>

#include "paths/directory_tree.h"
#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "payload/unpack_progress.h"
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

// Takes the unpacking byte, waiting as long as another start holds it. A
// wait of more than a moment is said (a start that waits for ever without a
// word looks hung): for the first UNPACK_LOCK_QUIET_MS the lock is tried
// again and again, then the watcher is told and the wait goes on in the
// system's own call.
bool take_unpack_byte(const wchar_t* path)
{
    const DWORD POLL_MS = 20;
    OVERLAPPED unpacking = at_byte(UNPACK_LOCK_BYTE);
    const ULONGLONG started = GetTickCount64();
    for (;;) {
        if (LockFileEx(target_lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &unpacking))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
            return false;
        if (GetTickCount64() - started >= UNPACK_LOCK_QUIET_MS)
            break;
        Sleep(POLL_MS);
    }
    InterlockedExchange(&unpack_waiting_for_lock, 1);
    if (unpack_lock_waiting != nullptr)
        unpack_lock_waiting(path);
    bool held = LockFileEx(target_lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &unpacking) != FALSE;
    InterlockedExchange(&unpack_waiting_for_lock, 0);
    return held;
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
    unpack_held = take_unpack_byte(path);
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
