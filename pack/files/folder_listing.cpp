#include "pack/files/folder_listing.h"

#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

bool is_dot_or_dot_dot(const fs::path::string_type& name)
{
    // Matches "." and ".." but not ".a" or "...", which are ordinary names.
    return name.size() <= 2 && !name.empty() && name[0] == '.' && (name.size() == 1 || name[1] == '.');
}

}  // namespace

#ifdef _WIN32

std::vector<fs::path> folder_entries(const fs::path& dir)
{
    std::vector<fs::path> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((system_path(dir).native() + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return names;
        throw system_file_error(dir, "cannot list the folder", error);
    }
    do {
        std::wstring name = found.cFileName;
        if (!is_dot_or_dot_dot(name))
            names.emplace_back(name);
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        throw system_file_error(dir, "cannot list the folder", error);
    return names;
}

#else

std::vector<fs::path> folder_entries(const fs::path& dir)
{
    std::vector<fs::path> names;
    DIR* listing = opendir(dir.c_str());
    if (!listing)
        throw file_error(dir, "cannot list the folder", errno);
    for (;;) {
        // readdir() returns null both at the end and on an error, and leaves errno alone at the
        // end. Clearing it before every call keeps an older value from looking like a failure.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry)
            break;
        // Copied at once, since the next readdir() may reuse the entry's memory.
        std::string name = entry->d_name;
        if (!is_dot_or_dot_dot(name))
            names.emplace_back(name);
    }
    int error = errno;
    closedir(listing);
    if (error != 0)
        throw file_error(dir, "cannot list the folder", error);
    return names;
}

#endif

}  // namespace tavril
