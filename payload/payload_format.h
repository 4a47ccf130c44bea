// The layout of the payload carried in a launcher's read-only data; shared by
// the launcher (reader) and the build tool (writer).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Header: magic "QV", then the compression flag; "Y" = one zstd frame.
enum : uint8_t {
    PAYLOAD_MAGIC_0 = 0x51,          // 'Q'
    PAYLOAD_MAGIC_1 = 0x56,          // 'V'
    PAYLOAD_FLAG_ZSTD = 0x59,        // 'Y'
};
enum : size_t {
    PAYLOAD_HEADER_SIZE = 3,
    PAYLOAD_ALIGNMENT = 8,           // the length field starts on a multiple of 8
    PAYLOAD_LENGTH_FIELD_SIZE = 8,
    PAYLOAD_MAX_WINDOW_LOG = 27,     // the decoder's default window limit
    RECORD_NAME_MAX_UNITS = 1023,    // UTF-16 units, terminator not counted
    RECORD_SIZE_FIELD = 8,
    RECORD_CHECKSUM_FIELD = 4,
};
