// How far a run's writing has come, for a window that shows it. The writer
// adds the bytes it writes; the unpacking step says once, holding the lock,
// that files are to be written and how many bytes they hold.
#pragma once

#include <stdint.h>
#include <windows.h>

// Bytes of file content written so far this run (the writer's count).
extern volatile LONG64 unpack_bytes_written;
// Bytes of content the stale files hold; 0 while not known (no record index).
extern volatile LONG64 unpack_bytes_to_write;

// Called once per run, on the decoding thread, before the first stale file
// is handed to the writer; null: nobody watches.
extern void (*unpack_writing_begins)();

// How long a start waits for another start's lock before it says so.
enum : unsigned { UNPACK_LOCK_QUIET_MS = 1000 };
// 1 from the moment this start has waited UNPACK_LOCK_QUIET_MS for another
// start's lock until it holds it.
extern volatile LONG unpack_waiting_for_lock;
// Called once per run, on the waiting thread, when that moment comes, with
// the lock file's path (long form); null: nobody is told. The wait goes on.
extern void (*unpack_lock_waiting)(const wchar_t* lock_path);
