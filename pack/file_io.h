// Files as tavril-pack reads and writes them, on Linux and on Windows. Every
// failure throws std::runtime_error naming the path and the system's reason.
// Paths are std::filesystem paths made from UTF-8 text (path_from_utf8).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavril {

// A path from UTF-8 text, and back, whatever the platform's own encoding.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);
// The path as a message may show it.
std::string shown(const std::filesystem::path& path);

// "PATH: what: reason" for the C runtime's errno.
std::runtime_error file_error(const std::filesystem::path& path, const std::string& what, int error_number);

#ifdef _WIN32
// The system's text for a GetLastError code, without its final full stop.
std::string windows_error_text(unsigned long code);
#endif

// A file read from start to end in pieces.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to size bytes; 0 at the end of the file.
    size_t read(char* to, size_t size);

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// The whole file.
std::string read_whole_file(const std::filesystem::path& path);

// A file written under a temporary name next to its final one and renamed
// into place by commit(): whoever stops it half-way (an error, Ctrl+C) finds
// nothing under the final name, and the temporary file is removed when the
// object goes without commit().
class PendingFile {
public:
    explicit PendingFile(const std::filesystem::path& final_path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& temporary_path() const { return temp_path_; }
    // Writes at the current position; seek() moves it.
    void write(const char* data, size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_zeros(uint64_t count);
    void seek(uint64_t offset);
    // Flushes, closes and renames over the final name (replacing a file
    // there).
    void commit();

private:
    void close_or_throw();

    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace tavril
