// One unpacker per cache: a launcher holds a byte-range lock on a lock file
// beside its target directory ("<target>.tavril-lock") while it brings the
// directory up to date, so that a second launcher of the same target waits,
// then finds every file current. The lock lives with the cache, not with a
// session: launchers of every session and integrity level that share the
// cache see it, and the system releases it when its holder ends, however it
// ends. The lock file stays.
#pragma once

#include <stddef.h>

// Writes the path of a file beside the target directory at target, its
// name the target's followed by suffix, into path (capacity characters);
// false when it would not fit or the target has no parent.
bool beside_target_path(wchar_t* path, const wchar_t* target, const wchar_t* suffix, size_t capacity);
// The lock file's path ("<target>.tavril-lock").
bool target_lock_path(wchar_t* path, const wchar_t* target, size_t capacity);

// Waits until no other launcher unpacks into the target directory (long
// form). When the lock file cannot be opened or locked (a folder where this
// user may not create files, say), unpacking goes on without it: it is
// still safe, since no run ever removes another live run's files
// (payload/leftovers.h), only no longer alone.
void lock_target_directory();
void unlock_target_directory();
// Whether this run holds the lock: it alone changes the tree now.
bool target_directory_locked();

// Versions in use: a launcher built to keep only recent versions holds a
// shared lock on the lock file's second byte from before it looks at its
// files until it ends, so that a launcher of another version, which removes
// a folder only once it holds that byte exclusively (without waiting), never
// removes one whose application runs or is being brought up to date. Called
// before lock_target_directory; unlock_target_directory then keeps the file
// open.
void hold_target_in_use();
// The lock file's bytes: the first for unpacking, the second for use.
enum : unsigned long { UNPACK_LOCK_BYTE = 0, IN_USE_LOCK_BYTE = 1 };
