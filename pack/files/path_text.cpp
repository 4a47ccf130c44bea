#include "pack/files/path_text.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pack/base/visible_text.h"

namespace fs = std::filesystem;

namespace tavril {

#ifdef _WIN32
std::string windows_error_text(unsigned long code)
{
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A length of 0 means the call gave no text, so code 5 would then read "error 5".
    std::wstring wide = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" loses three
    // characters here.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    return path_to_utf8(fs::path(wide));
}
#endif

fs::path path_from_utf8(const std::string& text)
{
    return fs::u8path(text);
}

std::string path_to_utf8(const fs::path& path)
{
    return path.u8string();
}

std::string shown(const fs::path& path)
{
    return message_text(path_to_utf8(path));
}

FileError file_error(const fs::path& path, const std::string& what, int error_number)
{
    bool callers = false;
    for (int e : {ENOENT, ENOTDIR, EISDIR, ELOOP, ENAMETOOLONG, EACCES, EPERM, EEXIST, ENOTEMPTY})
        callers = callers || error_number == e;
    return FileError(shown(path) + ": " + what + ": " + std::strerror(error_number), !callers);
}

#ifdef _WIN32
FileError system_file_error(const fs::path& path, const std::string& what, unsigned long code)
{
    bool callers = false;
    for (unsigned long e : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME,
                            ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS, ERROR_DIRECTORY, ERROR_BAD_PATHNAME,
                            ERROR_FILENAME_EXCED_RANGE})
        callers = callers || code == e;
    return FileError(shown(path) + ": " + what + ": " + windows_error_text(code), !callers);
}
#endif

}  // namespace tavril
