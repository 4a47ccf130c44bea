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

// "PATH: what: reason" for the C runtime's errno.
std::runtime_error file_error(const std::filesystem::path& path, const std::string& what, int error_number);

#ifdef _WIN32
// The system's text for a GetLastError code, without its final full stop.
std::string windows_error_text(unsigned long code);
#endif

}  // namespace tavril
