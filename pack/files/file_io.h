// Files as tavril-pack reads and writes them, on Linux and on Windows. Every
// failure throws std::runtime_error naming the path and the system's reason.
// Paths are std::filesystem paths made from UTF-8 text (path_from_utf8).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <stdexcept>

#include "pack/files/path_text.h"

namespace tavril {

struct FileFacts;
struct SeenPath;

// A file read from start to end in pieces. Anything but a regular file (a
// FIFO, a device, a folder) is refused before it could block a read; with
// follow_links false a link is refused too. When expected is given, the file
// opened must be that one (identity and size), else it changed since it was
// seen (seen_when: "the folder was read"). Reading past its size is an error
// ("grew while being read").
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path, bool follow_links = true,
                       const FileFacts* expected = nullptr, const char* seen_when = "the folder was read");
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    uint64_t size() const { return size_; }
    // Up to size bytes; 0 at the end of the file.
    size_t read(char* to, size_t size);

private:
    void check_opened(const FileFacts* expected, const char* seen_when);
    size_t count_read(size_t got);

    std::filesystem::path path_;
    intptr_t handle_ = -1;   // a descriptor, or a HANDLE on Windows
    uint64_t size_ = 0;
    uint64_t read_ = 0;
};

// The whole file, of at most max_bytes; what names it in the message ("an
// icon file").
std::string read_whole_file(const std::filesystem::path& path, uint64_t max_bytes, const std::string& what);
// The same for a file named on the command line: it must still be the file
// first seen there.
std::string read_whole_file(const SeenPath& file, uint64_t max_bytes, const std::string& what);

// What a file named on the command line and then checked is said to have
// been replaced since.
extern const char* const SINCE_CHECKED;

}  // namespace tavril
