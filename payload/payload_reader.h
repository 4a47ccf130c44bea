// Hands out the payload's record stream in order, decoding its zstd frame as
// the requests need it. Every failure ends the process.
#pragma once

#include <stdint.h>

enum : uint32_t { STAGING_BUFFER_SIZE = 131072 };

void payload_open();
// Copies exactly count (>= 1) further bytes of the record stream.
void payload_read(void* destination, uint64_t count);
void payload_close();
