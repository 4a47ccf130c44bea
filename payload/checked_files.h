// What the last run knew of the target tree: for every record, the times of
// the file it found current (by its CRC-32) or wrote, kept beside the target
// directory ("<target>.tavril-checked"). A file whose size and times are
// still those is taken as current without being read: one query of its
// attributes instead of opening and reading it, which is most of a warm
// start's cost in a tree of many small files. Anything else about it (no
// record, another build's record, a file written, replaced or touched since)
// sends the file to the CRC check as before.
//
// The record is only ever a shortcut: when it cannot be read or written,
// every file is checked by its content.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "state/build_descriptor.h"

// The record's path for the target directory at target (long form), into
// path (capacity characters); false when it would not fit.
bool checked_files_path(wchar_t* path, const wchar_t* target, size_t capacity);

// The times that tell one state of a file from the next.
struct FileStamp {
    uint64_t written;
    uint64_t created;
};

// The stamp of what is at path, when it is a plain file (no directory, no
// link) of the given size.
bool file_stamp(const wchar_t* path, uint64_t size, FileStamp& stamp);

// The stamp of the file open for writing at handle (with the right to read
// its attributes), once its content is whole: its write time is fixed to
// now, so that closing the handle leaves the stamp as it is.
bool held_file_stamp(void* handle, FileStamp& stamp);

// Reads the record of the target directory (long form) for this build's
// index of count entries. Without it every entry is unknown. Keeps one
// allocation of count stamps for the run.
void load_checked_files(uint32_t count);

// Whether entry i's file had this very stamp when the last run left it.
bool checked_file_unchanged(uint32_t i, const FileStamp& stamp);

// Entry i's file holds its record's content and has this stamp now; or,
// with forget, nothing is known of it. Threads may note different entries
// at once.
void note_checked_file(uint32_t i, const FileStamp& stamp);
void forget_checked_file(uint32_t i);

// Nothing noted in this run is to be trusted (the record stream and the
// index disagreed): the record is left as it is.
void distrust_checked_files();

// After the tree is up to date and every written file noted: writes the
// record when it differs from the one read. Under the unpack lock.
void save_checked_files();
