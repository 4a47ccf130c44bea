// Whether Windows would load the application's programs: every DLL their
// import and delay-import tables name must be where the loader looks for it,
// and of the program's own machine. Checked before packing, because a
// launcher that lacks a DLL fails only once a user has downloaded and
// started it.
#pragma once

#include <string>
#include <vector>

#include "pack/assemble/app_folder.h"

namespace tavril {

struct ImportCheck {
    std::string error;                   // empty when nothing stops the pack
    std::vector<std::string> warnings;
};

// Reads every PE file of the folder as the scan saw it. A DLL that a file
// imports is found beside that file or beside the main executable (the
// folders the loader searches, names compared as Windows compares them), or
// is an API set or one of Windows' own DLLs (pack/names/system_dlls.h). The
// error names each DLL found nowhere, unless allowed_missing names it
// (letter case aside), with every file that imports it; a main executable
// that is not x86-64; and a DLL of another machine than a file that imports
// it. Other files of another machine than x86-64, and allowed names that are
// not missing, are warnings.
ImportCheck check_imports(const AppFolder& folder, const std::string& main,
                          const std::vector<std::string>& allowed_missing);

}  // namespace tavril
