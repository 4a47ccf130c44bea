#include "payload/unpack_lock.h"

#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "state/path_buffers.h"

namespace {

HANDLE target_lock;

}  // namespace

void target_lock_name(const wchar_t* directory, wchar_t (&name)[TARGET_LOCK_NAME_UNITS])
{
    // Upper case as the invariant locale maps it, the nearest to how the
    // file system compares names, then a 64-bit FNV-1a of the units: a name
    // of fixed length, whatever the path's. Two directories that share a
    // hash would only wait for each other.
    PathBuffer upper;
    int length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, directory, -1, upper, PATH_CAPACITY + 1);
    const wchar_t* text = length > 0 ? upper : directory;
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const wchar_t* p = text; *p; ++p) {
        hash ^= static_cast<uint16_t>(*p);
        hash *= 0x100000001B3ull;
    }
    static const wchar_t prefix[] = L"Local\\Tavril-Unpack-";
    static const wchar_t digits[] = L"0123456789ABCDEF";
    wmemcpy(name, prefix, 20);
    for (int i = 0; i < 16; ++i)
        name[20 + i] = digits[(hash >> (60 - 4 * i)) & 0xF];
    name[36] = L'\0';
}

void lock_target_directory()
{
    wchar_t name[TARGET_LOCK_NAME_UNITS];
    target_lock_name(target_directory, name);
    target_lock = CreateMutexW(nullptr, FALSE, name);
    if (target_lock == nullptr)
        return;
    DWORD waited = WaitForSingleObject(target_lock, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(target_lock);
        target_lock = nullptr;
    }
}

void unlock_target_directory()
{
    if (target_lock == nullptr)
        return;
    ReleaseMutex(target_lock);
    CloseHandle(target_lock);
    target_lock = nullptr;
}
