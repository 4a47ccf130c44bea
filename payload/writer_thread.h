// The writer: its hand-over ring and its thread. The unpacking step hands
// the writer, in stream order, the start of each file to write, its content in pieces, and the
// first failure. On a machine with more than one processor the writer works
// on a thread of its own, so that writing and checksumming overlap with
// decoding; on one processor it works in the caller. Either way it reports a
// failure only once every file before it has been written, so that the first
// failure in stream order is the one reported, as by one thread. Each file
// is placed as payload/file_placement.h says.
#pragma once

#include <stdint.h>

#include "payload/file_placement.h"
#include "state/build_descriptor.h"

enum : uint32_t { WRITER_PIECE_SIZE = 131072 };

// Before the first file: takes a thread and its buffers when it can. While a
// first run stages the tree, one more thread creates the files of the
// records ahead of the writer (named by the index, whose names must be
// usable: index_names_usable), so that creating them overlaps with decoding
// and writing too.
void writer_start(const RecordIndexEntry* index = nullptr, uint32_t count = 0);
// Before the first file, when no file will have content: the writer works in
// the caller, with no thread and no buffers.
void writer_start_inline();
// A record's file is to be written: the target file path, its size and the
// checksum its content must have; record is its place in the index when the
// index says of it what the stream says, else NOT_IN_INDEX. Its content
// follows in pieces.
void writer_begin_file(const wchar_t* path, uint64_t size, uint32_t checksum, uint32_t record = NOT_IN_INDEX);
// Where the next piece of content goes (WRITER_PIECE_SIZE bytes of room),
// then how much of it was filled.
unsigned char* writer_piece();
void writer_put_piece(uint32_t length);
// Waits until every file handed over is written.
void writer_finish();

// The failures of the record stream, reported by the writer in their place
// in stream order. None returns.
[[noreturn]] void writer_fail(const char* message);   // as fatal_error
[[noreturn]] void writer_fail_record_name(const wchar_t* name, const char* problem);
// "Error, record '<name><after>" on standard error, status 2.
[[noreturn]] void writer_fail_on_record(const wchar_t* name, const char* after);
[[noreturn]] void writer_fail_abnormally();          // an internal limit
