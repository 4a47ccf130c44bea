// Placing one record's file. It is written whole under a temporary name
// beside its target file path (or, while the whole tree is staged, under
// its name in the staging tree), its CRC-32 computed while writing, and
// moved over its name only once the CRC is the record's, so that no other
// process ever sees a partial file under a record's name. Creating,
// replacing and moving are retried while another process holds the file for
// a moment (paths/file_retry.h); a stale file marked read-only is replaced
// all the same. A file that cannot be replaced is accepted when it already
// holds the record's content. Paths are in the long form; messages show
// them as the user knows them. The failures end the process.
#pragma once

#include <stdint.h>

// Called before a failure here ends the process, to give up whatever else
// is being written (set by the writer).
extern void (*placement_give_up_others)();

// Records outside the index (the stream says otherwise of them) are never
// noted as checked.
enum : uint32_t { NOT_IN_INDEX = 0xFFFFFFFF };

// Starts the file of target (a target file path). staged: its path in the
// staging tree, or null to write beside the target; record: its place in the
// index, or NOT_IN_INDEX; opened: a handle to the staged file opened ahead,
// or null, and opened_met what creating it met (create_staged_file). A file
// put in place whole is noted as checked with its stamp.
void place_file_begin(const wchar_t* target, const wchar_t* staged, uint64_t size, uint32_t checksum, uint32_t record,
                      void* opened, bool opened_met = false);
// The next piece of its content; after the last, the file is put in place.
void place_file_write(const unsigned char* piece, uint32_t length);
// After a failure: closes and removes the file being written, if any.
void place_file_abandon();

// Creates the file at staged (a path in the staging tree) for writing, and
// the directories it needs; null when it cannot be made. The staging tree is
// new: *met (when given) says whether a directory or the file was found there
// already, perhaps under another name.
void* create_staged_file(const wchar_t* staged, bool* met = nullptr);

// Moves a file from the staging tree over its target file path, as a file
// is moved into place, and notes record's stamp anew.
void move_staged_file(const wchar_t* staged, const wchar_t* target, uint64_t size, uint32_t checksum, uint32_t record);
