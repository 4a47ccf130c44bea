// What tavril-pack does: write a launcher, and list or extract what one
// carries.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "pack/base/usage_error.h"
#include "pack/commands/pack_plan.h"
#include "pack/inspect/record_listing.h"

namespace tavril {

// Writes the launcher the plan describes; returns the exit status. Throws
// UsageError, Interrupted or std::runtime_error. The plan is used up: the
// scanned folder is let go once its payload entries are made.
int pack_launcher(PackPlan&& plan);

// Prints the records of a launcher (as a table, or one JSON document) and
// checks their CRC-32, reading no more than caps allow; returns the exit
// status.
int list_launcher(const std::filesystem::path& launcher, bool json, const ReadingCaps& caps);

// Writes every record of a launcher below output_dir, a new or empty folder,
// once the whole payload has been checked (within caps, which bound the
// folders made too); prints the listing. Returns the exit status.
int extract_launcher(const std::filesystem::path& launcher, const std::filesystem::path& output_dir,
                     const ReadingCaps& caps);

}  // namespace tavril
