// A launcher's company, product and version, when not given, taken from the
// main executable's version information.
#pragma once

#include <optional>
#include <string>

#include "pack/files/file_identity.h"

namespace tavril {

// The names as the launcher stores them; empty: not given.
struct LauncherNames {
    std::u16string company, product, version;
};

// Each of --company, --product and --app-version as given (UTF-8, checked)
// or, where one is empty, from the version information of app_dir's main
// executable (--main, or the only .exe at its top), printing what it took on
// standard error. A value neither gives is a UsageError naming the option
// (and, with a folder, what the main executable lacks); a ready payload has
// no app_dir, and its options stay required.
LauncherNames launcher_names(const LauncherNames& given, const std::string& main_option,
                             const std::optional<SeenPath>& app_dir);

}  // namespace tavril
