#include "payload/old_versions.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "paths/bounded_text.h"
#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "payload/leftovers.h"
#include "payload/checked_files.h"
#include "payload/unpack_lock.h"
#include "payload/unpack_seam.h"
#include "payload/version_marker.h"
#include "state/build_descriptor.h"
#include "state/path_buffers.h"

namespace {

const wchar_t REMOVING_MARK[] = L"~tavril-removing-";
// Held by the one removal that runs beside these versions; it stays.
const wchar_t REMOVAL_LOCK_NAME[] = L"~tavril-removal.lock";
// Every name the launcher makes beside a target holds this: no version does.
const wchar_t OWN_NAME_MARK[] = L"~tavril-";

// The most recently started other versions found so far, the most recent
// first: at most KEEP_VERSIONS_MAX - 1 of them, by name (one component).
struct KeptVersion {
    uint64_t started;
    wchar_t name[MAX_PATH];
};
KeptVersion kept[KEEP_VERSIONS_MAX];
uint32_t kept_count;
// When this run's own version was started: a version started later is
// left to its own launcher, whatever this run found before.
uint64_t own_started;
// A stop came while something was still to remove.
bool cut_short;

PathBuffer parent;          // the target's parent, long form
PathBuffer parent_final;    // the system's final path of it
PathBuffer sibling;         // parent \ a sibling's name
PathBuffer sibling_final;   // parent_final \ the same name
PathBuffer set_aside;       // where a removed folder goes first
PathBuffer owner_path;
PathBuffer lock_path;
// A rename's request: the structure and a path behind it.
alignas(8) unsigned char rename_request[sizeof(FILE_RENAME_INFO) + (PATH_CAPACITY + 1) * sizeof(wchar_t)];

bool same_name(const wchar_t* a, const wchar_t* b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// sibling and sibling_final for name; false when they do not fit.
bool name_sibling(const wchar_t* name)
{
    int n = swprintf(sibling, PATH_CAPACITY + 1, L"%ls\\%ls", parent, name);
    int m = swprintf(sibling_final, PATH_CAPACITY + 1, L"%ls\\%ls", parent_final, name);
    return n > 0 && n <= static_cast<int>(PATH_CAPACITY) && m > 0 && m <= static_cast<int>(PATH_CAPACITY);
}

// Whether the named sibling is a version of this product: a plain directory
// that is where it seems, with a marker of this company and product.
bool is_own_version(const WIN32_FIND_DATAW& found, uint64_t& started)
{
    const wchar_t* name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_dot_entry(name) ||
        wcsstr(name, OWN_NAME_MARK) != nullptr || wcslen(name) >= MAX_PATH || !name_sibling(name))
        return false;
    unsigned long attributes = 0;
    void* held = open_entry_as_itself(sibling, sibling_final, false, attributes);
    if (held == nullptr)
        return false;
    // Held while its marker is read, so that it stays what was verified.
    bool own = is_plain_directory(attributes) && read_version_marker(sibling, started);
    CloseHandle(held);
    return own;
}

// Files name among the most recent others when it is one of them.
void consider_kept(const wchar_t* name, uint64_t started, uint32_t room)
{
    uint32_t at = kept_count;
    while (at > 0 && kept[at - 1].started < started)
        --at;
    if (at >= room)
        return;
    uint32_t last = kept_count < room ? kept_count : room - 1;
    for (uint32_t i = last; i > at; --i)
        kept[i] = kept[i - 1];
    kept[at].started = started;
    wcscpy(kept[at].name, name);
    if (kept_count < room)
        ++kept_count;
}

bool is_kept(const wchar_t* name)
{
    for (uint32_t i = 0; i < kept_count; ++i) {
        if (same_name(kept[i].name, name))
            return true;
    }
    return false;
}

// Calls visit for every sibling that is a version of this product, the
// target itself left out.
template <typename Visit>
void for_each_other_version(const wchar_t* own_name, Visit visit)
{
    wchar_t pattern[PATH_CAPACITY + 3];
    swprintf(pattern, PATH_CAPACITY + 3, L"%ls\\*", parent);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        uint64_t started = 0;
        if (!same_name(found.cFileName, own_name) && is_own_version(found, started))
            visit(found.cFileName, started);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Renames the directory open as handle to set_aside. The system takes the
// new name as an object path ("\??\C:\..."), which is the long form with
// its second character changed.
bool rename_open_directory(HANDLE handle)
{
    auto request = reinterpret_cast<FILE_RENAME_INFO*>(rename_request);
    size_t n = wcslen(set_aside);
    if (wcsncmp(set_aside, L"\\\\?\\", 4) != 0)
        return false;
    request->ReplaceIfExists = FALSE;
    request->RootDirectory = nullptr;
    request->FileNameLength = static_cast<DWORD>(n * sizeof(wchar_t));
    wmemcpy(request->FileName, set_aside, n + 1);
    request->FileName[1] = L'?';
    return with_retries([&] {
        return SetFileInformationByHandle(handle, FileRenameInfo, request, sizeof rename_request) != FALSE;
    });
}

// Names set_aside and owner_path for this run's next removal.
bool name_set_aside()
{
    static unsigned removals;
    int n = swprintf(set_aside, PATH_CAPACITY + 1, L"%ls\\%ls%ls-%u", parent, REMOVING_MARK, leftover_id(),
                     removals++);
    if (n <= 0 || n + 6 > static_cast<int>(PATH_CAPACITY))
        return false;
    copy_wide_or_abort(owner_path, set_aside, PATH_CAPACITY);
    wcscat(set_aside, LEFTOVER_TEMPORARY_SUFFIX);
    wcscat(owner_path, LEFTOVER_OWNER_SUFFIX);
    return true;
}

// Takes the sibling once more, for deleting (shared with nobody, so that
// no one has it open) and verified as before, and renames it out of the way.
bool set_sibling_aside()
{
    unsigned long attributes = 0;
    void* folder = open_entry_as_itself(sibling, sibling_final, true, attributes);
    if (folder == nullptr)
        return false;
    bool moved = is_plain_directory(attributes) && rename_open_directory(folder);
    CloseHandle(folder);
    return moved;
}

// Locks the in-use byte of the lock file at lock_path exclusively, without
// waiting, creating the file if need be: while it is held no launcher of
// that version runs. The lock file's handle, or null.
HANDLE take_in_use_byte(OVERLAPPED& in_use)
{
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(lock_path));
    HANDLE lock = CreateFileW(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        return nullptr;
    in_use = {};
    in_use.Offset = IN_USE_LOCK_BYTE;
    if (!LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &in_use)) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

void release_in_use_byte(HANDLE lock, OVERLAPPED& in_use)
{
    UnlockFileEx(lock, 0, 1, 0, &in_use);
    CloseHandle(lock);
}

// Removes the version folder named name unless a launcher of it runs.
void remove_version(const wchar_t* name)
{
    if (!name_sibling(name) || !target_lock_path(lock_path, sibling, PATH_CAPACITY) || !name_set_aside())
        return;
    OVERLAPPED in_use;
    HANDLE lock = take_in_use_byte(in_use);
    if (lock == nullptr)
        return;
    // Started since this removal looked, it is the more recent one now.
    uint64_t started = 0;
    if (read_version_marker(sibling, started) && started > own_started) {
        release_in_use_byte(lock, in_use);
        return;
    }
    void* owner = take_owner_file(owner_path, true);
    bool moved = owner != nullptr && set_sibling_aside();
    if (moved && unpack_seam != nullptr)
        unpack_seam(SEAM_VERSION_SET_ASIDE, set_aside);
    // Once it is out of the way, a launcher of that version waiting for the
    // lock finds no folder and unpacks afresh; its lock file goes when
    // nobody has it open.
    release_in_use_byte(lock, in_use);
    if (moved) {
        remove_leftover_file(lock_path);
        if (checked_files_path(lock_path, sibling, PATH_CAPACITY))
            remove_leftover_file(lock_path);
        if (!remove_leftover_tree(set_aside) && leftover_removal_stopped())
            cut_short = true;
    }
    release_owner_file(owner);
}

// What a removal cut short after its rename leaves besides the renamed tree
// (which the sweep of owned trees takes): the lock file and the record of
// checked files of a folder that is gone. Such a name carries no product,
// so it goes only when nothing is left to mistake: no folder of its name, no
// launcher of it running (the in-use byte taken), and the lock file open in
// no other process (a first start of any product has its own open while its
// folder is not yet in place); the record only once the lock file is gone.
void sweep_orphaned_records()
{
    wchar_t pattern[PATH_CAPACITY + 3];
    swprintf(pattern, PATH_CAPACITY + 3, L"%ls\\*", parent);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const wchar_t* name = found.cFileName;
        const wchar_t* dot = wcsrchr(name, L'.');
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || wcsstr(name, OWN_NAME_MARK) != nullptr ||
            dot == nullptr || dot == name || wcslen(name) >= MAX_PATH)
            continue;
        // The folder it would belong to: its name without the last suffix,
        // taken only when that folder's lock file is this very name.
        wchar_t folder[MAX_PATH];
        wmemcpy(folder, name, static_cast<size_t>(dot - name));
        folder[dot - name] = L'\0';
        if (!name_sibling(folder) || !target_lock_path(lock_path, sibling, PATH_CAPACITY) ||
            !same_name(wcsrchr(lock_path, L'\\') + 1, name) ||
            GetFileAttributesW(sibling) != INVALID_FILE_ATTRIBUTES)
            continue;
        OVERLAPPED in_use;
        HANDLE lock = take_in_use_byte(in_use);
        if (lock == nullptr)
            continue;
        bool folder_gone = GetFileAttributesW(sibling) == INVALID_FILE_ATTRIBUTES;
        release_in_use_byte(lock, in_use);
        if (folder_gone && remove_leftover_file(lock_path) && checked_files_path(lock_path, sibling, PATH_CAPACITY))
            remove_leftover_file(lock_path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Whether a tree set aside by a removal is still there (prefix*.tmp).
bool set_aside_left(const wchar_t* prefix)
{
    wchar_t pattern[PATH_CAPACITY + 8];
    swprintf(pattern, PATH_CAPACITY + 8, L"%ls*%ls", prefix, LEFTOVER_TEMPORARY_SUFFIX);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Takes the removal lock beside the versions, waiting up to wait_ms for a
// removal that holds it. Its handle; INVALID_HANDLE_VALUE when the file
// cannot be opened (the removal goes on alone, as safe as ever); null when
// another removal holds it.
HANDLE take_removal_lock(uint32_t wait_ms)
{
    PathBuffer path;
    int n = swprintf(path, PATH_CAPACITY + 1, L"%ls\\%ls", parent, REMOVAL_LOCK_NAME);
    if (n <= 0 || n > static_cast<int>(PATH_CAPACITY))
        return INVALID_HANDLE_VALUE;
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(path));
    HANDLE lock = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, attributes,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    const uint32_t PAUSE_MS = 50;
    for (uint32_t waited = 0;; waited += PAUSE_MS) {
        OVERLAPPED whole = {};
        if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
            return lock;
        if (waited >= wait_ms || leftover_removal_stopped())
            break;
        Sleep(PAUSE_MS);
    }
    CloseHandle(lock);
    return nullptr;
}

}  // namespace

RemovalEnd keep_recent_versions(uint32_t keep)
{
    if (keep == 0 || keep > KEEP_VERSIONS_MAX)
        return REMOVAL_DONE;
    write_version_marker(target_directory_long);
    return remove_old_versions(keep, 0);
}

RemovalEnd remove_old_versions(uint32_t keep, uint32_t lock_wait_ms)
{
    if (keep == 0 || keep > KEEP_VERSIONS_MAX)
        return REMOVAL_DONE;
    // Unmarked, it counts as started after every other.
    if (!read_version_marker(target_directory_long, own_started))
        own_started = UINT64_MAX;
    copy_wide_or_abort(parent, target_directory_long, PATH_CAPACITY);
    wchar_t* cut = wcsrchr(parent, L'\\');
    if (cut == nullptr || !final_path_of_parent(target_directory_long, parent_final))
        return REMOVAL_DONE;
    *cut = L'\0';
    const wchar_t* own_name = cut + 1;
    HANDLE removal_lock = take_removal_lock(lock_wait_ms);
    if (removal_lock == nullptr)
        return leftover_removal_stopped() ? REMOVAL_STOPPED : REMOVAL_ELSEWHERE;
    wchar_t prefix[PATH_CAPACITY + 1];
    swprintf(prefix, PATH_CAPACITY + 1, L"%ls\\%ls", parent, REMOVING_MARK);
    // The small files first: a removal given up again leaves less behind.
    cut_short = false;
    sweep_orphaned_records();
    sweep_owned_trees(prefix);
    if (leftover_removal_stopped() && set_aside_left(prefix))
        cut_short = true;

    // First the most recent others that are kept beside this one, then
    // every other version goes.
    kept_count = 0;
    for_each_other_version(own_name, [&](const wchar_t* name, uint64_t started) {
        if (keep > 1)
            consider_kept(name, started, keep - 1);
    });
    for_each_other_version(own_name, [&](const wchar_t* name, uint64_t) {
        if (is_kept(name))
            return;
        if (leftover_removal_stopped())
            cut_short = true;
        else
            remove_version(name);
    });
    // Released with the handle, and by the system if this process dies first.
    if (removal_lock != INVALID_HANDLE_VALUE)
        CloseHandle(removal_lock);
    return cut_short ? REMOVAL_STOPPED : REMOVAL_DONE;
}
