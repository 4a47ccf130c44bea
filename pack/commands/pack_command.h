// What tavril-pack does: write a launcher, and list or extract what one
// carries.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "pack/base/usage_error.h"
#include "pack/image/subsystem.h"
#include "pack/inspect/record_listing.h"

namespace tavril {

// Every text is UTF-8, as given on the command line.
struct PackOptions {
    std::string app_dir, payload, output, payload_out, main;
    std::string company, product, app_version, target_template;
    bool template_given = false;          // --template was given: no default replaces it
    std::string icon, description, copyright;
    std::string manifest;                 // a manifest file instead of the built-in one
    bool uac_admin = false;               // the built-in manifest asking for administrator rights
    bool progress_window = false;         // a window while a first start writes the files
    std::string splash;                   // a PNG shown in that window's place
    std::optional<ProgramKind> subsystem; // --console / --windowed; none: the main executable's
    std::optional<std::string> runtime;   // a launcher image file instead of the built-in one
    bool unchecked = false;
    bool no_index = false;                // a launcher without a record index (for tests)
    bool require_signed = false;          // refuse a folder with a PE file that carries no signature
    int level = 19;
    int threads = 0;                      // 0: the memory budget decides
    std::optional<int> keep_versions;     // none: old versions are never removed
};

// Writes the launcher; returns the exit status. Throws UsageError,
// Interrupted or std::runtime_error.
int pack_launcher(const PackOptions& options);

// Prints the records of a launcher (as a table, or one JSON document) and
// checks their CRC-32, reading no more than caps allow; returns the exit
// status.
int list_launcher(const std::string& launcher, bool json, const ReadingCaps& caps);

// Writes every record of a launcher below output_dir, a new or empty folder,
// once the whole payload has been checked (within caps, which bound the
// folders made too); prints the listing. Returns the exit status.
int extract_launcher(const std::string& launcher, const std::string& output_dir, const ReadingCaps& caps);

}  // namespace tavril
