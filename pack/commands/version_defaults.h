// A launcher's company, product and version, when not given, taken from the
// main executable's version information.
#pragma once

#include <optional>
#include <string>

#include "pack/assemble/app_folder.h"

namespace tavril {

// The names as the launcher stores them; empty: not given.
struct LauncherNames {
    std::u16string company, product, version;
};

// Each of --company, --product and --app-version as given or, where one is
// empty, from the version information of main, the folder's main executable,
// printing what it took on standard error. A value neither gives is a
// UsageError naming the option (and, with a folder, what the main executable
// lacks); a ready payload has no folder, and its options stay required.
LauncherNames launcher_names(const LauncherNames& given, const AppFolder* folder, const std::string& main);

}  // namespace tavril
