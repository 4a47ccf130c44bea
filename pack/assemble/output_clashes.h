// Whether an output would overwrite an input: compared by file identity, so
// that letter case, short names, links, junctions, hard links and bind
// mounts cannot hide a clash.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/assemble/app_folder.h"
#include "pack/files/file_identity.h"

namespace tavril {

struct NamedPath {
    std::string option;   // as the command line gave it: "-o", "--icon", "APP_DIR"
    SeenPath file;
};

// Throws UsageError naming both when an output is an input file, lies inside
// the application folder, or is the other output. Files are compared as they
// were seen; only the folders that hold the outputs are looked up here.
void check_output_clashes(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& input_files,
                          const std::optional<NamedPath>& app_dir);

// Throws UsageError when an output is one of the files a folder's scan
// found (a hard link to one, say).
void check_outputs_not_carried(const std::vector<NamedPath>& outputs, const AppFolder& folder);

}  // namespace tavril
