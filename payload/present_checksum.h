// The checksum of a file already present in the target tree, and whether it
// holds a record's content.
#pragma once

#include <stdint.h>

enum : uint32_t { FILE_CHECKSUM_PIECE = 65536 };

// What is at a path: no usable file (absent, a directory, unreadable), a
// file that another process holds so that it cannot be read (still after
// the retries), or a file read whole, with its size and CRC-32. "Unusable"
// is a state of its own, never a CRC value: a file whose CRC-32 is 0 is a
// file like any other.
enum PresentState { PRESENT_UNUSABLE, PRESENT_HELD, PRESENT_READ };
struct PresentFile {
    PresentState state;
    uint64_t size;      // for a held or read file
    uint32_t crc;       // for a read file
};

// Reads the file at path in pieces. A file held by another process is
// tried again like any transient failure. Safe to call from several threads
// at once.
PresentFile file_checksum(const wchar_t* path);

// Whether the file at path is current for a record of this size and
// checksum: read, with that size and CRC-32; or held by another process
// past the retries, with that size (in use by this very version, most
// likely, and it could not be replaced anyway). An empty record is never
// current this way: an empty file has no content to check. read, when given,
// says whether it was current by its content read whole.
bool file_holds(const wchar_t* path, uint64_t size, uint32_t checksum, bool* read = nullptr);
