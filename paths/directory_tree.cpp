#include "paths/directory_tree.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/long_path.h"
#include "paths/path_template.h"
#include "state/path_buffers.h"

namespace {

// Entries are never freed: they live as long as the process.
wchar_t* known_directories[KNOWN_DIRECTORY_LIMIT];
int32_t known_count;

void remember_directory(const wchar_t* path)
{
    wchar_t* copy = _wcsdup(path);
    // The list must never hold an empty slot.
    if (copy == nullptr)
        terminate_abnormally();
    known_directories[known_count++] = copy;
}

bool is_known_directory(const wchar_t* path)
{
    for (int32_t i = 0; i < known_count; ++i) {
        if (wcscmp(known_directories[i], path) == 0)
            return true;
    }
    return false;
}

// Cuts path at its last backslash, the first character not counted; false
// when there is none, so path has no parent.
bool cut_to_parent(wchar_t* path)
{
    wchar_t* cut = wcsrchr(path, L'\\');
    if (cut == nullptr || cut == path)
        return false;
    *cut = L'\0';
    return true;
}

}  // namespace

bool create_directory_cached(const wchar_t* path)
{
    if (known_count == 0) {
        // Seeded with the home directory, so that a climb from inside the
        // profile stops there and never touches what lies above it.
        // Both forms: paths below the target come in the long form.
        static const wchar_t home_template[] = L"{HOME}";
        PathBuffer home, home_long;
        if (!expand_path_template(home, home_template, PATH_CAPACITY))
            fatal_expansion_error(home_template);
        remember_directory(home);
        if (long_path_form(home_long, home, PATH_CAPACITY) && wcscmp(home_long, home) != 0)
            remember_directory(home_long);
    }
    if (is_known_directory(path))
        return true;
    // A drive designator such as C: (or a share) can be neither created nor
    // tested this way.
    if (is_volume_root(path))
        return true;
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // A full list only stops remembering; later calls ask the file system.
    if (known_count < KNOWN_DIRECTORY_LIMIT)
        remember_directory(path);
    return true;
}

void create_parent_directories(const wchar_t* path)
{
    // Climbs until a parent exists or can be made, then tries each level that
    // failed once more on the way back down. The levels are cut off in one
    // buffer, so a deep missing chain costs no stack: every cut leaves a
    // terminator in place of a backslash, and putting the backslash back
    // restores the next level down.
    PathBuffer work;
    copy_wide_or_abort(work, path, PATH_CAPACITY);
    int failed_levels = 0;
    bool holding_failed_level = false;
    for (;;) {
        if (!cut_to_parent(work)) {
            holding_failed_level = failed_levels > 0;
            break;
        }
        if (create_directory_cached(work))
            break;
        ++failed_levels;
    }
    for (; failed_levels > 0; --failed_levels) {
        if (!holding_failed_level)
            work[wcslen(work)] = L'\\';
        holding_failed_level = false;
        create_directory_cached(work);
    }
}

void create_file_directories()
{
    create_directories_for(target_file_path);
}

void create_directories_for(const wchar_t* file_path)
{
    PathBuffer directory;
    copy_wide_or_abort(directory, file_path, PATH_CAPACITY);
    if (!cut_to_parent(directory))
        return;
    if (create_directory_cached(directory))
        return;
    // Failed: make sure its parent exists, then try once more. Whatever is
    // still missing makes the file's creation fail, which is reported there.
    create_parent_directories(directory);
    create_directory_cached(directory);
}

int known_directory_count()
{
    return known_count;
}

const wchar_t* known_directory(int index)
{
    return index >= 0 && index < known_count ? known_directories[index] : nullptr;
}
