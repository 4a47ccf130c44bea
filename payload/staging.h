// The first run into a target directory that is not there yet writes the
// whole tree into a staging tree beside it ("<target>.~tavril-unpack-<id>.tmp",
// payload/leftovers.h), and renames that into place at the end: one rename
// instead of one for each file, and nothing under the target directory's
// name until every file is whole and right. Its owner file, made before it
// and held until it is gone or in place, keeps every sweep away from it,
// whether or not the other launcher could take the target's lock.
#pragma once

#include <stdint.h>

#include "state/build_descriptor.h"

// Takes the staging way when the target directory is absent, the owner file
// and the staging directory can be made, and every record's staging path
// fits a path buffer. The index names must be usable (index_names_usable).
bool staging_begin(const RecordIndexEntry* index, uint32_t count);
bool staging_active();

// Where the file of a target file path is written while staging.
void staging_path(wchar_t* path, const wchar_t* target_path);

// Puts the staged tree in place. When the directory cannot be renamed (the
// target appeared after all, or a scanner holds a file past the retries),
// moves each file over as the unpacking step would, then removes the
// staging tree.
void staging_finish(const RecordIndexEntry* index, uint32_t count);

// After a failure: puts the files staged so far in place, each of them whole
// and right, so that they stay for the next run as they would have without
// staging. When that cannot be done they stay where they are, for the next
// run to remove.
void staging_give_up();
