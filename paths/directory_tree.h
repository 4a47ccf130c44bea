// Creating the directories that unpacked files need, remembering those known
// to exist.
#pragma once

enum { KNOWN_DIRECTORY_LIMIT = 1024 };

// Makes sure the directory holding the target file path exists.
void create_file_directories();
// The same for the file at file_path.
void create_directories_for(const wchar_t* file_path);
// Makes sure the parent of path exists.
void create_parent_directories(const wchar_t* path);
// True when path may be taken as an existing directory.
bool create_directory_cached(const wchar_t* path);

// The known-directory list: the home directory first (as the user knows it,
// then in the long form), then every directory created or found to exist,
// in that order.
int known_directory_count();
const wchar_t* known_directory(int index);
