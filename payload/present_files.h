// The files already in the target directory, checked against the record
// index before anything is decoded, on a few threads at once.
#pragma once

#include <stdint.h>

#include "state/build_descriptor.h"

// At most this many threads checksum present files.
enum : uint32_t { PRESENT_FILE_THREADS_MAX = 8 };

// One thread per processor, at most the cap.
uint32_t worker_thread_count();

// Sets current[i] to 1 when the file at record i's target file path holds
// the record's content (the checksum test of the unpacking step), else to 0.
// Returns false, having checked nothing, when the index holds a name that
// the unpacking step would refuse or that would not fit a path: the record
// stream then reports it where it stands.
bool check_present_files(const RecordIndexEntry* index, uint32_t count, unsigned char* current);

// The target file path of a record (the target directory, "\", the name);
// false when it would not fit.
bool form_record_path(wchar_t* path, const wchar_t* name);
