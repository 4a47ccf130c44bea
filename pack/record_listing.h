// How tavril-pack shows what a launcher carries: a table for people, one JSON
// document for scripts. --list prints it; --extract prints the table too,
// while it checks the payload before writing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/launcher_contents.h"

namespace tavril {

struct ListingResult {
    RecordStreamSummary summary;
    uint64_t mismatches = 0;              // records whose content does not match their CRC-32
    std::vector<std::u16string> names;    // in stream order
};

// Walks the payload, printing one line per record as it is read and the
// summary at the end. Throws std::runtime_error naming launcher when the
// payload cannot be read whole (what was read stays printed).
ListingResult print_record_table(const std::filesystem::path& launcher, const LauncherContents& contents);

// The same facts and the build's constants as one JSON document, printed only
// once the whole payload has been read.
ListingResult print_record_json(const std::filesystem::path& launcher, const LauncherContents& contents);

// Throws std::runtime_error when standard output lost anything.
void check_listing_written();

// Reports mismatched records on standard error; returns the exit status.
int listing_status(const std::filesystem::path& launcher, const ListingResult& result);

}  // namespace tavril
