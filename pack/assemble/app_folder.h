// The application folder a launcher is packed from: which files it carries,
// under which names, and which of them is started.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pack/files/file_identity.h"
#include "pack/image/subsystem.h"
#include "pack/names/name_patterns.h"
#include "pack/payload/payload_writer.h"

namespace tavril {

struct AppFile {
    std::string name;               // below the folder, components joined by '/', UTF-8
    std::filesystem::path source;   // as reached from the folder, through links
    FileFacts seen;                 // what the scan found there
    bool is_link = false;           // the name itself is a link
};

// A file or folder a pattern left out, and the first pattern that did.
struct LeftOut {
    std::string name;
    size_t pattern;
    bool folder;
};

struct AppFolder {
    std::filesystem::path dir;                // as given, for messages
    std::vector<AppFile> files;               // in record name order
    std::vector<std::string> empty_folders;   // the topmost folders below which no file lies
    std::vector<LeftOut> left_out;            // by exclude patterns, not read
};

// Collects every file below dir. Symbolic links are followed when they lead
// to a file or folder inside dir; each folder is entered once, told by its
// identity. Throws std::runtime_error naming the offending file for a name no
// record can carry, a link that leads outside, in a circle or to a folder
// already carried, anything that is neither file nor folder, two names that
// Windows takes for one, and a folder without any file.
// A file or folder that one of exclude matches is left out unread: what is
// wrong with it is not the launcher's.
AppFolder scan_app_folder(const SeenPath& dir, const std::vector<NamePattern>& exclude = {});

// The name of the main executable: main_option ('/' or '\' separated, letter
// case as Windows sees it) or, when it is empty, the only .exe at the top of
// the folder. Throws std::runtime_error saying what is missing or ambiguous.
std::string choose_main_executable(const AppFolder& folder, const std::string& main_option);

// Whether choose_main_executable takes name (a file's name below the folder)
// when no --main is given: an .exe at the top.
bool main_executable_candidate(const std::string& name);

// Whether main, a file of the folder, is a program Windows can start, and of
// which kind, read as the scan found it. Throws std::runtime_error naming it
// when it is not.
ProgramKind check_main_executable(const AppFolder& folder, const std::string& main);

// The file of the folder named name (as choose_main_executable gives it);
// std::logic_error when there is none.
const AppFile& folder_file(const AppFolder& folder, const std::string& name);

// The payload's files: the main executable first, then the others in the
// folder's order.
std::vector<PayloadEntry> payload_entries(const AppFolder& folder, const std::string& main);

// dir/name as it may be printed.
std::string shown_path(const std::filesystem::path& dir, const std::string& name);

// The names of the folder's PE files that carry no certificate table, in the
// folder's order. Each file is read as the scan saw it.
std::vector<std::string> unsigned_programs(const AppFolder& folder);

}  // namespace tavril
