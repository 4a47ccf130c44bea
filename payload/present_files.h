// The files already in the target directory, checked against the record
// index before anything is decoded, on a few threads at once.
#pragma once

#include <stdint.h>

#include "state/build_descriptor.h"

// At most this many threads checksum present files.
enum : uint32_t { PRESENT_FILE_THREADS_MAX = 8 };

// One thread per processor, at most the cap.
uint32_t worker_thread_count();

// Whether every name in the index is one the unpacking step accepts and
// fits a path. Nothing is done by an index name before this holds: an index
// that fails it is not used at all, and the record stream reports the name
// where it stands.
bool index_names_usable(const RecordIndexEntry* index, uint32_t count);

// Sets current[i] to 1 when the file at record i's target file path holds
// the record's content, else to 0: unread when the last run's record
// (payload/checked_files.h) knows it unchanged, else by file_holds. The
// names must be usable.
void check_present_files(const RecordIndexEntry* index, uint32_t count, unsigned char* current);

// The target file path of a record (the target directory in the long form,
// "\", the name); false when it would not fit.
bool form_record_path(wchar_t* path, const wchar_t* name);
