// Paths as text: made from the UTF-8 of the command line and of record names,
// and shown in messages. Beneath every other file of this folder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavril {

// A path from UTF-8 text, and back, whatever the platform's own encoding.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);
// The path as a message may show it.
std::string shown(const std::filesystem::path& path);

// "PATH: what: reason" for a file operation that failed. machine: the
// system failed (an I/O error, a full disk), not the caller's path (none
// there, no right to it, a folder where a file belongs).
struct FileError : std::runtime_error {
    FileError(const std::string& text, bool machine) : std::runtime_error(text), machine(machine) {}
    bool machine;
};

// For the C runtime's errno.
FileError file_error(const std::filesystem::path& path, const std::string& what, int error_number);

#ifdef _WIN32
// The system's text for a GetLastError code, without its final full stop.
std::string windows_error_text(unsigned long code);
// For a GetLastError code.
FileError system_file_error(const std::filesystem::path& path, const std::string& what, unsigned long code);
#endif

}  // namespace tavril
