// One unpacker per target directory: a launcher holds a named mutex derived
// from its full target directory while it unpacks, so that a second launcher
// of the same target waits, then finds every file current.
#pragma once

#include <stddef.h>

// "Local\Tavril-Unpack-" (the session's namespace), 16 hexadecimal digits
// and the terminator.
enum : size_t { TARGET_LOCK_NAME_UNITS = 20 + 16 + 1 };

// The mutex's name for a directory: the same for every spelling that
// Windows takes for the same directory name (letter case).
void target_lock_name(const wchar_t* directory, wchar_t (&name)[TARGET_LOCK_NAME_UNITS]);

// Waits until no other launcher unpacks into the target directory. A mutex
// whose holder ended without releasing it is taken over: the checksum test
// repairs whatever that run left. When the mutex cannot be made, unpacking
// goes on without it.
void lock_target_directory();
void unlock_target_directory();
