// The application's main executable before anything is unpacked: the first
// record's path, so that what depends on it (the length of the
// application's command line) is known before anything is written.
#pragma once

// Writes the first record's target file path, as the user knows it, into
// out (a path buffer): its name from the record index, or else from the
// start of the record stream. False when there is no name the unpacking
// would accept there; the unpacking then reports it where it stands. Fills
// target_directory_long as the unpacking does.
bool main_executable_path(wchar_t* out);
