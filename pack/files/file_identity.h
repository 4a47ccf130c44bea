// What a path names on disk, told by the file system rather than by the path's
// text: two paths name one file when their identities match, whatever their
// letter case, short names, links, junctions or bind mounts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavril {

// Device and inode; on Windows the volume's serial number and the file ID.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && file == o.file; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
    bool operator<(const FileIdentity& o) const { return device != o.device ? device < o.device : file < o.file; }
};

enum class FileKind { regular, directory, link, other };

struct FileFacts {
    FileKind kind = FileKind::other;
    FileIdentity identity;
    uint64_t size = 0;
    std::string kind_text;   // "a folder", "a symbolic link", "a FIFO", "a device", ...
};

// A file or folder the command line names, and what was there when
// tavril-pack first looked: whatever reads it later must find that very one,
// so that what was checked against the outputs is what gets used.
struct SeenPath {
    std::filesystem::path path;
    std::optional<FileFacts> facts;   // none: nothing was there
};

// Looks at path once, following links.
SeenPath seen_path(const std::filesystem::path& path);

// The path in the form every file-system call takes: on Windows absolute and
// with the \\?\ prefix (\\?\UNC\ for network paths), so that no call stops at
// 260 characters; elsewhere as it is.
std::filesystem::path system_path(const std::filesystem::path& path);

// What path names, following a final link or not; nullopt when nothing is
// there. Throws std::runtime_error naming the path and the system's reason for
// any other failure.
std::optional<FileFacts> file_facts(const std::filesystem::path& path, bool follow_links);

// What an open file (a descriptor, or a HANDLE on Windows) is; path names it
// in messages.
FileFacts open_file_facts(intptr_t handle, const std::filesystem::path& path);

// The path of what path names, with every link, junction and "." or ".."
// resolved. Throws std::runtime_error naming the path when it names nothing.
std::filesystem::path real_path(const std::filesystem::path& path);

// The folder that holds path as the file system sees it: its identity and
// those of all folders above it, nearest first. Throws std::runtime_error
// when the folder is not there.
std::vector<FileIdentity> enclosing_folders(const std::filesystem::path& path);

}  // namespace tavril
