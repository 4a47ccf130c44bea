// The first run into a target directory that is not there yet writes the
// whole tree into a staging directory beside it, named for it and for this
// process ("<target>.~tavril-unpack-<pid>.tmp"), and renames that into place
// at the end: one rename instead of one for each file, and nothing under the
// target directory's name until every file is whole and right. The lock of
// the target directory keeps every other launcher of that target away
// meanwhile.
#pragma once

#include <stdint.h>

#include "state/build_descriptor.h"

// Takes the staging way when the target directory is absent and every
// record's staging path fits a path buffer (the names come from the record
// index); removes what killed runs left in their staging directories first.
bool staging_begin(const RecordIndexEntry* index, uint32_t count);
bool staging_active();

// Where the file of a target file path is written while staging.
void staging_path(wchar_t* path, const wchar_t* target_path);

// Puts the staged tree in place. When the directory cannot be renamed (the
// target appeared after all, or a scanner holds a file), moves each file
// over as the unpacking step would, then removes the staging directory.
void staging_finish(const RecordIndexEntry* index, uint32_t count);

// After a failure: puts the files staged so far in place, each of them whole
// and right, so that they stay for the next run as they would have without
// staging. When that cannot be done they stay where they are, for the next
// first run to remove.
void staging_give_up();

// Removes the directory at path and everything below it, as far as nobody
// holds it; path is left as it was given.
void remove_tree(const wchar_t* path);

// Removes what killed launchers left: the files, or with directories the
// whole directories, named stem*suffix, where stem is a path whose last
// component is the start of their names. One that is held stays.
void remove_leftovers(const wchar_t* stem, const wchar_t* suffix, bool directories);
