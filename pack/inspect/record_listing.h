// How tavril-pack shows what a launcher carries: a table for people, one JSON
// document for scripts. --list prints it; --extract prints the table too,
// while it checks the payload before writing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/inspect/launcher_contents.h"

namespace tavril {

// How much a launcher, which may come from anyone, can make tavril-pack
// decode (and --extract write) before it stops. A launcher image holds at
// most 2 GiB and application folders compress about 2 to 4 times, so 16 GiB
// takes the largest real launcher whole with room to spare, while a frame
// made to expand a thousandfold stops there; the largest application folders
// hold some hundred thousand files, and a million records (and, for
// --extract, a million folders) leave ten times that.
struct ReadingCaps {
    uint64_t stream_bytes = uint64_t(16) << 30;   // --max-size
    uint64_t records = 1000000;                    // --max-records
};

// The version of --list --json's document: scripts may rely on every member
// it names; a change that breaks one raises it, members may be added.
constexpr int LISTING_FORMAT = 1;

struct ListingResult {
    RecordStreamSummary summary;
    uint64_t mismatches = 0;              // records whose content does not match their CRC-32
};

// Walks the payload, printing the build's constants, one line per record as
// it is read and the summary at the end; every name and constant goes
// through listed_text. Names that would meet on Windows (name_clashes.h)
// and a record index that says other than the stream are errors, told once
// the stream is read; a name costs a fixed few dozen bytes. Throws std::runtime_error naming launcher when the
// payload cannot be read whole or passes a cap (what was read stays printed).
ListingResult print_record_table(const std::filesystem::path& launcher, const LauncherContents& contents,
                                 const ReadingCaps& caps);

// The same facts and the build's constants as one JSON document, printed only
// once the whole payload has been read. A launcher whose records take more
// than 32 MiB of the document is read a second time to print them, so that
// none makes the document pile up in memory.
ListingResult print_record_json(const std::filesystem::path& launcher, const LauncherContents& contents,
                                const ReadingCaps& caps);

// Throws std::runtime_error when standard output lost anything.
void check_listing_written();

// Reports mismatched records on standard error; returns the exit status.
int listing_status(const std::filesystem::path& launcher, const ListingResult& result);

}  // namespace tavril
