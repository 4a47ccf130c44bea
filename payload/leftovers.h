// What a run makes beside the files it writes, and removes again when it
// ends normally: temporary files ("~tavril-unpack-<id>.tmp" beside a file
// being written) and a staging tree ("<target>.~tavril-unpack-<id>.tmp"
// beside the target directory) with its owner file
// ("<target>.~tavril-unpack-<id>.owner"). A killed run leaves them behind;
// later runs sweep them.
//
// Only dead leftovers are swept. A live run holds each of its leftovers open
// without letting anyone else open it: the temporary file itself, and for a
// staging tree its owner file, made before the tree and held until the tree
// is gone or in place. The system closes them when the run ends, however it
// ends, and a process that comes later under the same id cannot hold them.
// A sweep takes a leftover only when it can open it with nobody else
// sharing it; a held one stays, whoever holds it.
//
// Sweeps never leave their tree: every entry is opened as itself (a link
// is not followed) and must be, by the system's own account of its final
// path, the entry of that name in the directory being swept; a link is
// removed itself, never what it leads to, and anything else stops the
// sweep of that leftover where it stands. Paths here are in the long form
// (paths/long_path.h).
#pragma once

#include <stddef.h>

// This run's leftover id: its process id and the time it was first asked
// for, 17 characters, so that a later process with the same id makes other
// names.
const wchar_t* leftover_id();

// Appends "~tavril-unpack-<this run's id><suffix>" to path; false when it
// does not fit capacity.
bool append_leftover_name(wchar_t* path, size_t capacity, const wchar_t* suffix);
extern const wchar_t LEFTOVER_TEMPORARY_SUFFIX[];   // ".tmp"
extern const wchar_t LEFTOVER_OWNER_SUFFIX[];       // ".owner"

// Takes the owner file at path and holds it: creates it (create_new), or
// also opens one that a dead owner left. The handle, or null when a live
// owner holds it or it cannot be made. Closing it removes the file.
void* take_owner_file(const wchar_t* path, bool create_new);
void release_owner_file(void* owner);

// Removes the file at path when nobody holds it; a link is removed itself.
bool remove_leftover_file(const wchar_t* path);
// Removes the directory at path and everything below it as far as nobody
// holds it and every entry is really inside it; whether it is gone.
bool remove_leftover_tree(const wchar_t* path);

// Ends every walk of remove_leftover_tree, now or later, at its next entry,
// the rest staying for a later run; any thread may call it. A launcher whose
// application has ended stops its removals this way, so that it can end at
// once without killing a thread in the middle of a file system call.
void stop_leftover_removal();
bool leftover_removal_stopped();

// Removes the dead temporary files in directory.
void sweep_temporary_files(const wchar_t* directory);
// Removes the dead staging trees and owner files of the target directory at
// target.
void sweep_staging_leftovers(const wchar_t* target);
// Removes the dead trees "<prefix>*.tmp" whose owner files
// "<prefix>*.owner" nobody holds, and owner files left alone.
void sweep_owned_trees(const wchar_t* prefix);

// The system's final path of the directory that holds path; false when it
// cannot be opened or the path does not fit.
bool final_path_of_parent(const wchar_t* path, wchar_t* out);
// Opens the entry at path as itself (a link is not followed) when the
// system's final path of it is expected: held, shared for reading and
// writing, or taken (with delete access) shared with nobody. Null otherwise;
// attributes are the entry's own. Close it with CloseHandle.
void* open_entry_as_itself(const wchar_t* path, const wchar_t* expected, bool take, unsigned long& attributes);
// A directory that is no link or junction, by its attributes.
bool is_plain_directory(unsigned long attributes);
// "." or "..", which a listing gives besides the entries.
bool is_dot_entry(const wchar_t* name);
