#include "payload/leftovers.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "paths/bounded_text.h"
#include "paths/target_access.h"
#include "state/path_buffers.h"

const wchar_t LEFTOVER_TEMPORARY_SUFFIX[] = L".tmp";
const wchar_t LEFTOVER_OWNER_SUFFIX[] = L".owner";

namespace {

const wchar_t LEFTOVER_MARK[] = L"~tavril-unpack-";

// A tree of any depth within a path buffer: each level at least "\" and one
// character.
enum : size_t { LEVELS_MAX = PATH_CAPACITY / 2 };

bool ends_with(const wchar_t* text, const wchar_t* end)
{
    size_t n = wcslen(text), m = wcslen(end);
    return n >= m && wcscmp(text + n - m, end) == 0;
}

bool append(wchar_t* path, const wchar_t* text)
{
    size_t n = wcslen(path), m = wcslen(text);
    if (n + m > PATH_CAPACITY)
        return false;
    wmemcpy(path + n, text, m + 1);
    return true;
}

// The system's own account of where an open entry is.
bool final_path(HANDLE handle, wchar_t* out)
{
    DWORD n = GetFinalPathNameByHandleW(handle, out, PATH_CAPACITY + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    return n != 0 && n <= PATH_CAPACITY;
}

}  // namespace

bool is_plain_directory(unsigned long attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_dot_entry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool final_path_of_parent(const wchar_t* path, wchar_t* out)
{
    PathBuffer parent;
    copy_wide_or_abort(parent, path, PATH_CAPACITY);
    wchar_t* cut = wcsrchr(parent, L'\\');
    if (cut == nullptr)
        return false;
    *cut = L'\0';
    HANDLE handle = CreateFileW(parent, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = final_path(handle, out);
    CloseHandle(handle);
    return known;
}

namespace {

// How an entry is opened: held while its entries are removed (it cannot be
// renamed or replaced meanwhile, and can still be listed), or taken for
// deleting, shared with nobody, so that one that anyone holds (its live
// owner, or a scanner) is not taken.
enum OpenFor { HOLD, TAKE };

// Opens the entry at path as itself, never what a link leads to. Null
// unless its final path is expected: a link that the system does not show
// as one leads elsewhere.
HANDLE open_as_itself(const wchar_t* path, const wchar_t* expected, OpenFor purpose, DWORD& attributes)
{
    DWORD access = purpose == HOLD ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES
                                   : DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    DWORD share = purpose == HOLD ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    HANDLE handle = CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    PathBuffer found;
    BY_HANDLE_FILE_INFORMATION information;
    if (!final_path(handle, found) || CompareStringOrdinal(found, -1, expected, -1, TRUE) != CSTR_EQUAL ||
        !GetFileInformationByHandle(handle, &information)) {
        CloseHandle(handle);
        return nullptr;
    }
    attributes = information.dwFileAttributes;
    return handle;
}

// Deletes the entry open as handle (a link itself, a file, an empty
// directory) and closes it. A read-only mark is cleared first: the cache is
// the launcher's own.
bool delete_open_entry(HANDLE handle, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    bool deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
    return deleted;
}

// The first entry of directory other than "." and ".."; false when it is
// empty or cannot be listed.
bool first_entry(const wchar_t* directory, WIN32_FIND_DATAW& found)
{
    wchar_t pattern[PATH_CAPACITY + 3];
    size_t n = wcslen(directory);
    wmemcpy(pattern, directory, n);
    wmemcpy(pattern + n, L"\\*", 3);
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool any = true;
    while (is_dot_entry(found.cFileName)) {
        if (!FindNextFileW(search, &found)) {
            any = false;
            break;
        }
    }
    FindClose(search);
    return any;
}

// Removes the entry at path, whose final path must be expected.
bool remove_entry(const wchar_t* path, const wchar_t* expected)
{
    DWORD attributes = 0;
    HANDLE handle = open_as_itself(path, expected, TAKE, attributes);
    return handle != nullptr && delete_open_entry(handle, attributes);
}

// The directory levels being removed: the handle that holds each, and
// where its name ends in the path and in its final path. One walk at a time.
HANDLE level_handles[LEVELS_MAX];
size_t level_ends[LEVELS_MAX];
size_t level_final_ends[LEVELS_MAX];
PathBuffer walk_path;
PathBuffer walk_final;

void close_levels(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        CloseHandle(level_handles[i]);
}

}  // namespace

const wchar_t* leftover_id()
{
    static wchar_t id[18];
    if (id[0] == L'\0')
        swprintf(id, 18, L"%08lx-%08lx", GetCurrentProcessId(), GetTickCount());
    return id;
}

bool append_leftover_name(wchar_t* path, size_t capacity, const wchar_t* suffix)
{
    size_t n = wcslen(path);
    if (n + wcslen(LEFTOVER_MARK) + 17 + wcslen(suffix) > capacity)
        return false;
    wcscpy(path + n, LEFTOVER_MARK);
    wcscat(path, leftover_id());
    wcscat(path, suffix);
    return true;
}

void* take_owner_file(const wchar_t* path, bool create_new)
{
    // One that a dead owner left is taken when nobody holds it and it is
    // what it says it is.
    if (!create_new && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        PathBuffer expected;
        DWORD attributes = 0;
        if (!final_path_of_parent(path, expected) || !append(expected, wcsrchr(path, L'\\')))
            return nullptr;
        return open_as_itself(path, expected, TAKE, attributes);
    }
    // Never deleted on close by the system: its owner deletes it, or a
    // sweep once its owner is dead.
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(file_creation_attributes(path));
    HANDLE owner = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    return owner == INVALID_HANDLE_VALUE ? nullptr : owner;
}

void release_owner_file(void* owner)
{
    if (owner != nullptr)
        delete_open_entry(owner, 0);
}

bool remove_leftover_file(const wchar_t* path)
{
    PathBuffer expected;
    return final_path_of_parent(path, expected) && append(expected, wcsrchr(path, L'\\')) &&
           remove_entry(path, expected);
}

namespace {
LONG volatile removal_stopped;
}  // namespace

void stop_leftover_removal()
{
    InterlockedExchange(&removal_stopped, 1);
}

bool leftover_removal_stopped()
{
    return InterlockedCompareExchange(&removal_stopped, 0, 0) != 0;
}

bool remove_leftover_tree(const wchar_t* root)
{
    // One path buffer walked down and up again, one handle held per level:
    // a tree of any depth costs no stack. A plain directory is held while
    // its entries go, then taken and deleted; anything else (a file, a link)
    // is taken and deleted itself. Whatever cannot be verified or removed
    // ends the walk and stays, for a later run.
    copy_wide_or_abort(walk_path, root, PATH_CAPACITY);
    if (!final_path_of_parent(walk_path, walk_final) || !append(walk_final, wcsrchr(walk_path, L'\\')))
        return false;
    size_t depth = 0;   // directories held, the innermost last
    WIN32_FIND_DATAW found;
    for (;;) {
        if (leftover_removal_stopped())
            break;
        // walk_path names an entry not looked at yet.
        DWORD attributes = 0;
        HANDLE held = open_as_itself(walk_path, walk_final, HOLD, attributes);
        if (held == nullptr)
            break;
        bool entered = is_plain_directory(attributes) && depth < LEVELS_MAX;
        if (entered) {
            level_handles[depth] = held;
            level_ends[depth] = wcslen(walk_path);
            level_final_ends[depth] = wcslen(walk_final);
            ++depth;
        } else {
            CloseHandle(held);
        }
        // What is not entered goes, and so does each directory held once it
        // is empty, up to one with an entry left.
        bool stuck = false;
        for (;;) {
            if (!entered) {
                if (!remove_entry(walk_path, walk_final)) {
                    stuck = true;
                    break;
                }
                if (depth == 0)
                    return true;
                walk_path[level_ends[depth - 1]] = L'\0';
                walk_final[level_final_ends[depth - 1]] = L'\0';
            }
            if (first_entry(walk_path, found))
                break;
            CloseHandle(level_handles[--depth]);
            entered = false;
        }
        if (stuck || !append(walk_path, L"\\") || !append(walk_path, found.cFileName) || !append(walk_final, L"\\") ||
            !append(walk_final, found.cFileName))
            break;
    }
    close_levels(depth);
    return false;
}

void sweep_temporary_files(const wchar_t* directory)
{
    PathBuffer pattern, path, expected;
    copy_wide_or_abort(pattern, directory, PATH_CAPACITY);
    if (!append(pattern, L"\\") || !append(pattern, LEFTOVER_MARK) || !append(pattern, L"*") ||
        !append(pattern, LEFTOVER_TEMPORARY_SUFFIX))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    PathBuffer final_directory;
    bool known = final_path_of_parent(pattern, final_directory);
    do {
        if (!known || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        copy_wide_or_abort(path, directory, PATH_CAPACITY);
        copy_wide_or_abort(expected, final_directory, PATH_CAPACITY);
        if (append(path, L"\\") && append(path, found.cFileName) && append(expected, L"\\") &&
            append(expected, found.cFileName))
            remove_entry(path, expected);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void* open_entry_as_itself(const wchar_t* path, const wchar_t* expected, bool take, unsigned long& attributes)
{
    DWORD found = 0;
    HANDLE handle = open_as_itself(path, expected, take ? TAKE : HOLD, found);
    attributes = found;
    return handle;
}


void sweep_staging_leftovers(const wchar_t* target)
{
    PathBuffer prefix;
    copy_wide_or_abort(prefix, target, PATH_CAPACITY);
    if (append(prefix, L".") && append(prefix, LEFTOVER_MARK))
        sweep_owned_trees(prefix);
}

void sweep_owned_trees(const wchar_t* prefix)
{
    PathBuffer pattern, leftover, owner;
    copy_wide_or_abort(pattern, prefix, PATH_CAPACITY);
    if (!append(pattern, L"*"))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Each found name replaces the pattern's last component.
        copy_wide_or_abort(leftover, pattern, PATH_CAPACITY);
        wcsrchr(leftover, L'\\')[1] = L'\0';
        if (!append(leftover, found.cFileName))
            continue;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // An owner file whose tree is gone, or whose owner is.
            if (ends_with(found.cFileName, LEFTOVER_OWNER_SUFFIX))
                remove_leftover_file(leftover);
            continue;
        }
        if (!ends_with(found.cFileName, LEFTOVER_TEMPORARY_SUFFIX))
            continue;
        // The tree is this run's to remove only once it holds its owner
        // file: a live owner holds it, and a second sweep then passes by.
        copy_wide_or_abort(owner, leftover, PATH_CAPACITY);
        owner[wcslen(owner) - wcslen(LEFTOVER_TEMPORARY_SUFFIX)] = L'\0';
        if (!append(owner, LEFTOVER_OWNER_SUFFIX))
            continue;
        void* held = take_owner_file(owner, false);
        if (held == nullptr)
            continue;
        remove_leftover_tree(leftover);
        release_owner_file(held);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
