/*
 * Defines the process-wide path buffers, which start zero-filled, hence as empty texts.
 */
#include "state/path_buffers.h"

PathBuffer target_directory;
PathBuffer target_directory_long;
PathBuffer target_file_path;
PathBuffer child_executable_path;
