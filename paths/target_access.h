// Where the target directory lies decides who may have made or may change the
// folders of its path, and so what the launcher checks there before trusting
// anything in it and what descriptor it gives what it creates there.
#pragma once

#include "paths/folder_rules.h"

// Decides the run's rule for the full target directory: inside the user's
// profile (compared by long names, ignoring letter case), at or below the
// machine's program-data folder, or anywhere else. Outside the profile the
// target directory is then named by its long names. Inside it, a warm start
// asks the system nothing the template's expansion has not asked already.
// elevated: the launcher's manifest asks for administrator rights, which the
// same user's unelevated programs do not have: the administrators' rule
// holds wherever the target lies, and a target inside a user's profile (by
// its text or where the system finds it) ends the run (status 2, a message).
void classify_target_directory(bool elevated = false);
FolderRule target_rule();

// Ends the run (status 2, a message naming the folder) unless every existing
// folder of the target's path that the rule covers is trusted: the folders
// below the program-data folder, or below the folder the template starts
// with ({TEMP}, {PROGRAM_DIR}, ...), or below the volume root for any other
// template; the target itself included. Under the profile rule it does
// nothing.
void check_target_path();

// Whether path (long form) is a folder of the target's path that the rule
// covers: the target or a folder above it, below where checks start.
bool is_covered_folder(const wchar_t* path);

// For a folder that creating made or found already there: a covered one, or
// with becomes_target set one that is to become the target. Ends the run
// unless it is trusted, as check_target_path would: a folder found there may
// be anyone's, and one made may not hold its descriptor (a file system
// without access lists takes it and keeps nothing).
void check_created_folder(const wchar_t* path, bool becomes_target);

// Whether an open file of the cache's own (handle opened with READ_CONTROL)
// may be believed: always under the profile rule; else only when the rule
// trusts its owner and no one else may change it, as it was made. Beside the
// target lies a folder the rule may not cover, where others may add files.
bool cache_file_trusted(void* handle);

// The SECURITY_ATTRIBUTES (as void*) that a covered folder, or a file of the
// cache's own beside or in the target (lock, record of checked files, version
// marker), is created with: null under the profile rule, when what is
// created inherits from its parent as ever.
void* folder_creation_attributes(const wchar_t* path);
void* file_creation_attributes(const wchar_t* path);

// A test seam: when set (never in a launcher), told of every folder or file
// created with a descriptor of the rule's, and which.
inline void (*creation_descriptor_seam)(const wchar_t* path, const void* descriptor) = nullptr;

// A test seam: when set (never in a launcher), asked first for the owner and
// access list of every open folder or file the rule judges; a self-relative
// SECURITY_DESCRIPTOR stands for what the system would give, null lets the
// system answer. Wine keeps no descriptor of a file's own.
inline const void* (*descriptor_read_seam)(void* handle) = nullptr;
