// The two forms of a full path: the one the user knows ("C:\...",
// "\\server\share\...") and the "\\?\" form that every file-system call on
// the target tree uses, which the system takes as it is, whatever its length
// and whatever the machine's long-path policy.
#pragma once

#include <stddef.h>

// Writes the "\\?\" form of full_path ("\\?\C:\...", "\\?\UNC\server\...")
// into out, which holds capacity characters; a path already in that form, a
// device path and a path that is not full are copied as they are. False when
// it would not fit.
bool long_path_form(wchar_t* out, const wchar_t* full_path, size_t capacity);

// The path as the user knows it: the "\\?\" prefix taken away again. The
// result is full_path itself, or for a network path a text in out (which
// holds capacity characters).
const wchar_t* user_path_form(const wchar_t* path, wchar_t* out, size_t capacity);

// Whether path names the root of a volume ("C:", "\\?\C:",
// "\\?\UNC\server\share", "\\server\share"): it is there, and nothing above
// it can be created.
bool is_volume_root(const wchar_t* path);
