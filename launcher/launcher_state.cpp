/*
 * Holds the single definitions of the launcher's shared path buffers, in static storage.
 */
#include "launcher/launcher_state.h"

PathBuffer target_directory;
PathBuffer target_file_path;
PathBuffer child_executable_path;
