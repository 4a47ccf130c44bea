// Brings the target directory up to date with the payload.
#pragma once

#include <stdint.h>

// Writes every record whose file is absent or differs, keeps current ones,
// and sets the child executable path from the first record. With a record
// index in the image, the present files are checked first, on a few threads,
// and when every file with content is current nothing is decoded; otherwise
// the record stream is decoded while another thread writes what is stale.
// Holds the target directory's lock meanwhile.
void unpack_payload();

// A test seam: when set (never in a launcher), called at these points of
// writing a record's file, with its target file path, so that tests can
// interleave launchers and threads deterministically.
enum UnpackSeam {
    SEAM_FILE_OPENED,       // opened for writing, nothing written yet (writer)
    SEAM_CHUNK_WRITTEN,     // one more piece of content written (writer)
    SEAM_RECORD_HANDED,     // all of a record handed to the writer (decoding thread)
};
extern void (*unpack_seam)(UnpackSeam point, const wchar_t* target_path);

enum : uint32_t { FILE_CHECKSUM_PIECE = 65536 };

// CRC-32 of the file at path, read in pieces; 0 when the file is absent,
// empty or cannot be read, and 1 for a file whose CRC-32 is 0. Safe to call
// from several threads at once.
uint32_t file_checksum(const wchar_t* path);
// Whether the file at path is there with content whose CRC-32 is checksum.
bool file_holds(const wchar_t* path, uint32_t checksum);
