// Makes the target directory a full path, in place.
#pragma once

void make_target_directory_full();
