// The plan of a pack: the command line's values resolved and checked once,
// before any work. Paths are in the platform's own type, texts in the UTF-16
// a launcher stores, numbers in range, the manifest, window and subsystem as
// values; the pack command takes the plan, not the options.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/assemble/app_folder.h"
#include "pack/assemble/image_writer.h"
#include "pack/assemble/output_clashes.h"
#include "pack/image/subsystem.h"
#include "pack/names/target_directory.h"
#include "pack/payload/payload_writer.h"
#include "pack/resources/resources.h"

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
    std::vector<std::string> allow_missing;   // DLLs that may be found nowhere (the user installs them)
    int level = 19;
    int threads = 0;                      // 0: the memory budget decides
    std::optional<int> keep_versions;     // none: old versions are never removed
};

// Every file and folder the command line names is looked at once, here, and
// so is every file of the application folder; what reads one later must find
// the one seen.
struct PackPlan {
    std::optional<AppFolder> folder;                // scanned; none: a ready payload
    std::string main;                               // the folder's main executable, as named in it
    SeenPath payload;                               // the ready payload, when there is no folder
    std::string source_text;                        // APP_DIR as given, or the payload as shown
    std::filesystem::path output;
    std::u16string output_name;                     // -o's file name, as the launcher would store it
    std::optional<std::filesystem::path> payload_out;
    std::optional<SeenPath> runtime;                // none: the built-in launcher image
    std::vector<NamedPath> outputs;                 // -o and --payload-out, as named in messages
    ResourceSpec resources;                         // all but the original file name
    LauncherConstants constants;
    TargetNames target_names;                       // as given, for the target directory's checks
    std::optional<ProgramKind> subsystem;
    CompressionSettings compression;                // threads decided
    bool unchecked = false;
    bool no_index = false;
    bool require_signed = false;
    std::vector<std::string> allow_missing;
};

// Throws UsageError for a value or combination that cannot be packed,
// std::runtime_error for a file (manifest, output, the folder) that cannot be
// used. Everything but the launcher's names is checked before the folder is
// scanned: a company, product or version the options leave out comes from
// the scanned main executable's version information (the line saying so goes
// to stderr).
PackPlan plan_pack(const PackOptions& options);

// "tavril-pack: warning: TEXT" on stderr.
void warn(const std::string& text);

// Problems that make a launcher that can only fail: refused (UsageError),
// or with unchecked told on stderr and built all the same.
void refuse_unless_unchecked(const std::vector<std::string>& problems, bool unchecked);

}  // namespace tavril
