// The names in a folder, read with the system's own calls: on Windows through
// the \\?\ form, so that folders deeper than 260 characters list whole.
#pragma once

#include <filesystem>
#include <vector>

namespace tavril {

// The names of the folder's entries, without "." and "..", in the order the
// file system gives them. Throws std::runtime_error naming the folder and
// the system's reason when it cannot be read.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& dir);

}  // namespace tavril
