/*
 * Gives the shared progress counters and hook their single definitions, initially zero.
 */
#include "payload/unpack_progress.h"

volatile LONG64 unpack_bytes_written = 0;
volatile LONG64 unpack_bytes_to_write = 0;
void (*unpack_writing_begins)() = nullptr;
