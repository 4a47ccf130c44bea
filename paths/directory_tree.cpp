#include "paths/directory_tree.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/long_path.h"
#include "paths/path_template.h"
#include "paths/target_access.h"
#include "state/path_buffers.h"

namespace {

// Every directory created or found, in the order learnt, and an open-addressed
// table of their positions (plus one; 0 is a free slot) at most half full, so
// that a tree of any size finds each of its directories in constant time.
// Entries are never freed: they live as long as the process.
wchar_t** known_directories;
uint32_t known_count, known_capacity;
uint32_t* slots;
uint32_t slot_mask;
unsigned long found_existing;

uint32_t path_hash(const wchar_t* path)
{
    uint32_t hash = 2166136261u;
    for (; *path; ++path)
        hash = (hash ^ static_cast<uint16_t>(*path)) * 16777619u;
    return hash;
}

void place_in_table(uint32_t position)
{
    uint32_t at = path_hash(known_directories[position]) & slot_mask;
    while (slots[at] != 0)
        at = (at + 1) & slot_mask;
    slots[at] = position + 1;
}

// Room for capacity entries; false when memory is short, the table then
// stays as it was.
bool make_room(uint32_t capacity)
{
    if (capacity <= known_capacity)
        return true;
    uint32_t slot_count = 16;
    while (slot_count < 2 * capacity)
        slot_count *= 2;
    wchar_t** list = static_cast<wchar_t**>(realloc(known_directories, capacity * sizeof *list));
    if (list == nullptr)
        return false;
    known_directories = list;
    uint32_t* table = static_cast<uint32_t*>(calloc(slot_count, sizeof *table));
    if (table == nullptr)
        return false;
    free(slots);
    slots = table;
    slot_mask = slot_count - 1;
    known_capacity = capacity;
    for (uint32_t i = 0; i < known_count; ++i)
        place_in_table(i);
    return true;
}

// Short of memory it only stops remembering: later calls ask the file system.
void remember_directory(const wchar_t* path)
{
    if (known_count == known_capacity && !make_room(known_capacity < 32 ? 64 : 2 * known_capacity))
        return;
    wchar_t* copy = _wcsdup(path);
    if (copy == nullptr)
        return;
    known_directories[known_count] = copy;
    place_in_table(known_count++);
}

bool is_known_directory(const wchar_t* path)
{
    if (known_count == 0)
        return false;
    for (uint32_t at = path_hash(path) & slot_mask; slots[at] != 0; at = (at + 1) & slot_mask) {
        if (wcscmp(known_directories[slots[at] - 1], path) == 0)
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
            fatal_template_expansion(home_template);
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
    // The folders of the target's path that the rule covers get its
    // descriptor, and one found there must pass its checks; what lies inside
    // the target inherits from it.
    bool covered = is_covered_folder(path);
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(covered ? folder_creation_attributes(path) : nullptr);
    if (!CreateDirectoryW(path, attributes)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        ++found_existing;
    }
    if (covered)
        check_created_folder(path, false);
    remember_directory(path);
    return true;
}

void expect_directories(uint32_t count)
{
    make_room(count);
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

unsigned long directories_found_existing()
{
    return found_existing;
}

int known_directory_count()
{
    return static_cast<int>(known_count);
}

const wchar_t* known_directory(int index)
{
    return index >= 0 && static_cast<uint32_t>(index) < known_count ? known_directories[index] : nullptr;
}
