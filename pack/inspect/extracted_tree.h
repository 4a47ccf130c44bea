// The writing half of --extract. The folder given may be new or empty; below
// it every folder and file is created by this run, each relative to its
// parent folder's open handle and never through a link, so that a link
// planted in the output while the run goes on (a symbolic link on Linux, a
// junction or symbolic link on Windows) is refused, not followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavril {

// Throws UsageError unless dir is a new name in an existing folder or an
// empty folder: a file, a link or a folder that holds anything is refused.
void check_extract_folder(const std::filesystem::path& dir);

struct ExtractWriting {
    uint64_t max_stream_bytes = 0;   // caps on the reading, as in RecordReading
    uint64_t max_records = 0;
    // At most this many folders are made (0: no cap); passing it is an error
    // naming --max-records, the option that raises it.
    uint64_t max_folders = 0;
    // Called before each record's file is created (for tests: what another
    // program could do while the run goes on).
    std::function<void(const std::u16string& name)> before_record;
};

// Creates dir (or takes it, empty) and writes every record of payload below
// it. The payload has been checked whole (names, clashes, checksums) before.
// Throws std::runtime_error naming the path for a folder or file that cannot
// be made, or that something else stands in.
void write_extracted_tree(std::string_view payload, const std::filesystem::path& dir, const ExtractWriting& writing);

#ifdef _WIN32
// A test seam: when set (never in tavril-pack), told of every folder or file
// the writing opens or creates below the output folder: its name, the
// disposition and the create options asked of the system. Wine makes no
// junction to show what the options keep from being followed.
inline void (*extract_open_seam)(const std::wstring& name, unsigned long disposition,
                                 unsigned long options) = nullptr;
#endif

}  // namespace tavril
