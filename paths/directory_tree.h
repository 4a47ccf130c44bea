// Creating the directories that unpacked files need, remembering those known
// to exist: each is created once and found again in constant time, however
// many there are.
#pragma once

#include <stdint.h>

// Makes room for count known directories at once (a tree's record count), so
// that a large tree is not remembered through repeated growth.
void expect_directories(uint32_t count);

// Makes sure the directory holding the target file path exists.
void create_file_directories();
// The same for the file at file_path.
void create_directories_for(const wchar_t* file_path);
// Makes sure the parent of path exists.
void create_parent_directories(const wchar_t* path);
// True when path may be taken as an existing directory.
bool create_directory_cached(const wchar_t* path);
// How many directories this run asked to create were there already (one
// thread creates directories at a time): in a tree that is new, one found
// there is another name for a folder made under another.
unsigned long directories_found_existing();

// The known-directory list: the home directory first (as the user knows it,
// then in the long form), then every directory created or found to exist,
// in that order.
int known_directory_count();
const wchar_t* known_directory(int index);
