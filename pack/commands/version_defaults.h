// A launcher's company, product and version, when not given, taken from the
// main executable's version information.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pack/assemble/app_folder.h"
#include "pack/image/version_info.h"
#include "pack/resources/icon_images.h"

namespace tavril {

// The names as the launcher stores them; empty: not given.
struct LauncherNames {
    std::u16string company, product, version;
};

// What the main executable shows of itself: its version information and its
// icon, read once from the file the scan found.
struct MainExecutableFace {
    std::string shown;                          // its path, for messages
    std::optional<ExecutableVersion> version;   // none: see version_problem
    std::string version_problem;                // why there is none
    std::optional<IconResources> icon;          // none: it carries no icon group
};

// Throws std::runtime_error naming the file when its icon group is damaged;
// damaged version information is a version_problem.
MainExecutableFace read_main_face(const AppFolder& folder, const std::string& main);

// Each of --company, --product and --app-version as given or, where one is
// empty, from the version information of the main executable (face), adding
// what it took to taken ("company \"X\" (CompanyName)", ...). A value
// neither gives is a UsageError naming the option (and, with a folder, what
// the main executable lacks); a ready payload has no face, and its options
// stay required.
LauncherNames launcher_names(const LauncherNames& given, const MainExecutableFace* face,
                             std::vector<std::string>& taken);

}  // namespace tavril
