// A launcher's company, product and version, when not given, taken from the
// main executable's version information.
#pragma once

#include "pack/commands/pack_plan.h"

namespace tavril {

// Fills in whichever of company, product and app_version the options leave
// empty from the version information of the folder's main executable, and
// prints what it took on standard error. A value the main executable does not
// carry is a UsageError naming the option and what the file lacks. A ready
// payload is left as it is (its options stay required).
void apply_version_defaults(PackOptions& options);

}  // namespace tavril
