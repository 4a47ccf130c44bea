#include "payload/staging.h"

#include <wchar.h>
#include <windows.h>

#include "paths/bounded_text.h"
#include "paths/directory_tree.h"
#include "paths/file_retry.h"
#include "paths/target_access.h"
#include "payload/file_placement.h"
#include "payload/leftovers.h"
#include "payload/present_files.h"
#include "payload/unpack_seam.h"
#include "payload/record_index.h"
#include "state/build_constants.h"
#include "state/path_buffers.h"

namespace {

PathBuffer staging_directory;
void* owner;
bool active;

// Renames the staging directory to the target directory's name.
bool rename_into_place()
{
    create_parent_directories(target_directory_long);
    // With no flags the move fails if the target's name is taken, so an existing tree is never
    // replaced.
    return with_retries([] { return MoveFileExW(staging_directory, target_directory_long, 0) != 0; });
}

}  // namespace

bool staging_begin(const RecordIndexEntry* index, uint32_t count)
{
    active = false;
    if (index == nullptr || count == 0 || GetFileAttributesW(target_directory_long) != INVALID_FILE_ATTRIBUTES ||
        wcsrchr(target_directory_long, L'\\') == nullptr)
        return false;
    // Named for the target and for this run.
    PathBuffer owner_path;
    copy_wide_or_abort(staging_directory, target_directory_long, PATH_CAPACITY);
    append_wide_or_abort(staging_directory, L".", PATH_CAPACITY);
    copy_wide_or_abort(owner_path, staging_directory, PATH_CAPACITY);
    if (!append_leftover_name(staging_directory, PATH_CAPACITY, LEFTOVER_TEMPORARY_SUFFIX) ||
        !append_leftover_name(owner_path, PATH_CAPACITY, LEFTOVER_OWNER_SUFFIX))
        return false;
    size_t length = wcslen(staging_directory);
    for (uint32_t i = 0; i < count; ++i) {
        if (length + 1 + wcslen(index_name(index[i])) > PATH_CAPACITY)
            return false;
    }
    // The owner file first: a staging directory is never there without it.
    create_parent_directories(target_directory_long);
    owner = take_owner_file(owner_path, true);
    if (owner == nullptr)
        return false;
    // It becomes the target: it is made as the target would be.
    auto attributes = static_cast<SECURITY_ATTRIBUTES*>(folder_creation_attributes(staging_directory));
    if (!CreateDirectoryW(staging_directory, attributes)) {
        release_owner_file(owner);
        owner = nullptr;
        return false;
    }
    check_created_folder(staging_directory, true);
    // Known as made from here on: a directory found already in the staging
    // tree is another name for one of its own.
    create_directory_cached(staging_directory);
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
    append_wide_or_abort(path, target_path + wcslen(target_directory_long), PATH_CAPACITY);
}

void staging_finish(const RecordIndexEntry* index, uint32_t count)
{
    // Cleared first, so that a staging_give_up during the moves does not try the rename again.
    active = false;
    if (unpack_seam)
        unpack_seam(SEAM_TREE_STAGED, target_directory_long);
    if (!rename_into_place()) {
        PathBuffer target, staged;
        for (uint32_t i = 0; i < count; ++i) {
            form_record_path(target, index_name(index[i]));
            staging_path(staged, target);
            move_staged_file(staged, target, index[i].size, index[i].checksum, i);
        }
        remove_leftover_tree(staging_directory);
    }
    release_owner_file(owner);
    owner = nullptr;
}

void staging_give_up()
{
    if (!active)
        return;
    active = false;
    rename_into_place();
    release_owner_file(owner);
    owner = nullptr;
}
