#include "payload/staging.h"

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "payload/file_writer.h"
#include "payload/present_files.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

const wchar_t STAGING_MARK[] = L".~tavril-unpack-";
const wchar_t STAGING_SUFFIX[] = L".tmp";

PathBuffer staging_directory;
bool active;

// Whether path names a directory entry that is "." or "..".
bool is_dot_entry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The first entry of directory other than "." and ".."; false when it is
// empty.
bool first_entry(const wchar_t* directory, WIN32_FIND_DATAW& found)
{
    PathBuffer pattern;
    copy_wide_or_abort(pattern, directory, PATH_CAPACITY);
    append_wide_or_abort(pattern, L"\\*", PATH_CAPACITY);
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

}  // namespace

void remove_leftovers(const wchar_t* stem, const wchar_t* suffix, bool directories)
{
    PathBuffer pattern;
    copy_wide_or_abort(pattern, stem, PATH_CAPACITY);
    append_wide_or_abort(pattern, L"*", PATH_CAPACITY);
    append_wide_or_abort(pattern, suffix, PATH_CAPACITY);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // Each found name replaces the stem's last component.
    PathBuffer leftover;
    copy_wide_or_abort(leftover, stem, PATH_CAPACITY);
    wchar_t* name = wcsrchr(leftover, L'\\') + 1;
    do {
        if (((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directories)
            continue;
        *name = L'\0';
        append_wide_or_abort(leftover, found.cFileName, PATH_CAPACITY);
        if (directories)
            remove_tree(leftover);
        else
            DeleteFileW(leftover);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void remove_tree(const wchar_t* root)
{
    // One buffer, walked down and up again: a tree of any depth costs no
    // stack. An entry that cannot be removed ends the walk.
    PathBuffer path;
    copy_wide_or_abort(path, root, PATH_CAPACITY);
    size_t root_length = wcslen(path);
    WIN32_FIND_DATAW found;
    for (;;) {
        if (!first_entry(path, found)) {
            if (!RemoveDirectoryW(path) || wcslen(path) == root_length)
                return;
            *wcsrchr(path, L'\\') = L'\0';
            continue;
        }
        size_t length = wcslen(path);
        if (length + 1 + wcslen(found.cFileName) > PATH_CAPACITY)
            return;
        path[length] = L'\\';
        wcscpy(path + length + 1, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!DeleteFileW(path))
            return;
        path[length] = L'\0';
    }
}

bool staging_begin(const RecordIndexEntry* index, uint32_t count)
{
    active = false;
    if (index == nullptr || count == 0 || GetFileAttributesW(target_directory) != INVALID_FILE_ATTRIBUTES)
        return false;
    // Named for the target and for this process.
    wchar_t process_id[16];
    swprintf(process_id, 16, L"%08lx", GetCurrentProcessId());
    size_t length = wcslen(target_directory) + wcslen(STAGING_MARK) + wcslen(process_id) + wcslen(STAGING_SUFFIX);
    if (wcsrchr(target_directory, L'\\') == nullptr || length > PATH_CAPACITY)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (length + 1 + wcslen(index_name(index[i])) > PATH_CAPACITY)
            return false;
    }
    // What killed runs left in staging directories of this target goes first.
    copy_wide_or_abort(staging_directory, target_directory, PATH_CAPACITY);
    append_wide_or_abort(staging_directory, STAGING_MARK, PATH_CAPACITY);
    remove_leftovers(staging_directory, STAGING_SUFFIX, true);
    append_wide_or_abort(staging_directory, process_id, PATH_CAPACITY);
    append_wide_or_abort(staging_directory, STAGING_SUFFIX, PATH_CAPACITY);
    active = true;
    return true;
}

bool staging_active()
{
    return active;
}

void staging_path(wchar_t* path, const wchar_t* target_path)
{
    copy_wide_or_abort(path, staging_directory, PATH_CAPACITY);
    append_wide_or_abort(path, target_path + wcslen(target_directory), PATH_CAPACITY);
}

void staging_finish(const RecordIndexEntry* index, uint32_t count)
{
    active = false;
    create_parent_directories(target_directory);
    if (MoveFileExW(staging_directory, target_directory, 0))
        return;
    PathBuffer target, staged;
    for (uint32_t i = 0; i < count; ++i) {
        form_record_path(target, index_name(index[i]));
        staging_path(staged, target);
        move_staged_file(staged, target, index[i].size, index[i].checksum);
    }
    remove_tree(staging_directory);
}

void staging_give_up()
{
    if (!active)
        return;
    active = false;
    create_parent_directories(target_directory);
    MoveFileExW(staging_directory, target_directory, 0);
}
