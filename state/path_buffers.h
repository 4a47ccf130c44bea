// The bounded path buffer and the process-wide path buffers of one launcher
// run. Kept below every subsystem: the main sequence fills them, paths/ and
// payload/ read and write them.
#pragma once

#include <stddef.h>

// A buffer of capacity characters holds capacity + 1 units: the terminator
// takes the last one.
enum : size_t { PATH_CAPACITY = 4096 };
typedef wchar_t PathBuffer[PATH_CAPACITY + 1];

extern PathBuffer target_directory;       // expanded template, made full
extern PathBuffer target_directory_long;  // the same in the \\?\ form, for every file-system call
                                          // below it (paths/long_path.h)
extern PathBuffer target_file_path;       // target directory (long form) \ current record name
extern PathBuffer child_executable_path;  // the first record's target file path
