// Hands out the payload's record stream in order, decoding its zstd frame as
// the requests need it. Every failure ends the process.
#pragma once

#include <stdint.h>

enum : uint32_t { STAGING_BUFFER_SIZE = 131072 };

// Checks the payload's header. The decoder and its staging buffer are made
// by the first payload_read: a run that finds every file current through the
// record index never creates them.
void payload_open();
// Copies exactly count (>= 1) further bytes of the record stream.
void payload_read(void* destination, uint64_t count);
// Decodes count further bytes and throws them away.
void payload_skip(uint64_t count);
void payload_close();

// When set, payload_read hands its failure message here instead of ending
// the process itself; the handler must not return. Unpacking uses it to
// report a failure only after every record before it has been written.
extern void (*payload_read_failure)(const char* message);
