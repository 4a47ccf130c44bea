#include "payload/unpack_progress.h"

volatile LONG64 unpack_bytes_written = 0;
volatile LONG64 unpack_bytes_to_write = 0;
void (*unpack_writing_begins)() = nullptr;
volatile LONG unpack_waiting_for_lock = 0;
void (*unpack_lock_waiting)(const wchar_t* lock_path) = nullptr;
