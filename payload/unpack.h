// Brings the target directory up to date with the payload.
#pragma once

#include <stdint.h>

enum : uint32_t { UNPACK_CHUNK_SIZE = 32768 };

// Writes every record whose file is absent or differs, skips current ones,
// sets the child executable path from the first record, then closes the
// payload reader.
void unpack_payload();

// A test seam: when set (never in a launcher), called at these points of
// writing a record's file, with its target file path, so that tests can
// interleave launchers deterministically.
enum UnpackSeam {
    SEAM_FILE_OPENED,       // opened for writing, nothing written yet
    SEAM_CHUNK_WRITTEN,     // one more chunk written
};
extern void (*unpack_seam)(UnpackSeam point, const wchar_t* target_path);

// CRC-32 of the file at path through a read-only mapping; 0 when the file is
// absent, empty or cannot be read, and 1 for a file whose CRC-32 is 0.
uint32_t file_checksum(const wchar_t* path);
