// Process-wide path buffers of one launcher run.
#pragma once

#include "paths/bounded_text.h"

extern PathBuffer target_directory;       // expanded template, made full
extern PathBuffer target_file_path;       // target directory \ current record name
extern PathBuffer child_executable_path;  // the first record's target file path
