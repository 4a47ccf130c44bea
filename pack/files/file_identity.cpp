#include "pack/files/file_identity.h"

#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "pack/files/path_text.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

fs::path parent_or_current(const fs::path& path)
{
    // A bare name such as "a.txt" has an empty parent, which no system call accepts; it stands for
    // the current folder.
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

#ifdef _WIN32

fs::path system_path(const fs::path& path)
{
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0)
        return path;
    std::wstring given = text;
    for (wchar_t& c : given) {
        if (c == L'/')
            c = L'\\';
    }
    // The first call returns the size needed with the terminating null, the second the length
    // without it. So a length of need or more means the result did not fit, for instance because
    // the current folder changed in between. On failure the path is returned as given.
    DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return path;
    std::wstring full(need, L'\0');
    DWORD length = GetFullPathNameW(given.c_str(), need, full.data(), nullptr);
    if (length == 0 || length >= need)
        return path;
    full.resize(length);
    // Dropping the two leading backslashes turns \\server\share\a into \\?\UNC\server\share\a,
    // while C:\a becomes \\?\C:\a.
    if (full.rfind(L"\\\\", 0) == 0)
        return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return fs::path(L"\\\\?\\" + full);
}

namespace {

std::optional<FileFacts> facts_of_handle(HANDLE handle, bool follow_links, const fs::path& path)
{
    FileFacts facts;
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        facts.kind = FileKind::other;
        facts.kind_text = type == FILE_TYPE_PIPE ? "a pipe" : "a device";
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        throw system_file_error(path, "cannot tell what it is", GetLastError());
    facts.identity = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    facts.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        facts.kind = FileKind::link;
        facts.kind_text = "a link (reparse point)";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        facts.kind = FileKind::directory;
        facts.kind_text = "a folder";
    } else {
        facts.kind = FileKind::regular;
        facts.kind_text = "a file";
    }
    return facts;
}

}  // namespace

FileFacts open_file_facts(intptr_t handle, const fs::path& path)
{
    // Passing false reports a handle opened on a link itself as a link. The helper either returns
    // facts or throws, so the result can be dereferenced.
    return *facts_of_handle(reinterpret_cast<HANDLE>(handle), false, path);
}

namespace {

HANDLE open_for_facts(const fs::path& path, bool follow_links)
{
    // Asking for attributes alone, with all sharing allowed, gets along with files that others
    // have open. CreateFileW opens folders only with FILE_FLAG_BACKUP_SEMANTICS.
    return CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

std::optional<FileFacts> file_facts(const fs::path& path, bool follow_links)
{
    HANDLE handle = open_for_facts(path, follow_links);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw system_file_error(path, "cannot tell what it is", error);
    }
    try {
        std::optional<FileFacts> facts = facts_of_handle(handle, follow_links, path);
        CloseHandle(handle);
        return facts;
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

fs::path real_path(const fs::path& path)
{
    HANDLE handle = open_for_facts(path, true);
    if (handle == INVALID_HANDLE_VALUE)
        throw system_file_error(path, "cannot be reached", GetLastError());
    std::wstring real(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, real.data(), static_cast<DWORD>(real.size()), VOLUME_NAME_DOS);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (length == 0 || length >= real.size())
        throw system_file_error(path, "cannot find its real path", error);
    real.resize(length);
    return fs::path(real);
}

std::vector<FileIdentity> enclosing_folders(const fs::path& path)
{
    // The folder's real path, with junctions and links resolved, so that the
    // folders above it are the real ones too.
    std::wstring real = real_path(parent_or_current(path)).native();
    std::vector<FileIdentity> chain;
    for (;;) {
        // Up to the volume's root; a network share's server is no folder.
        std::optional<FileFacts> facts;
        // A level that cannot be queried ends the climb instead of failing the call; the folders
        // gathered so far are kept.
        try {
            facts = file_facts(fs::path(real), true);
        } catch (const std::runtime_error&) {
        }
        if (!facts)
            break;
        chain.push_back(facts->identity);
        size_t slash = real.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash < 4 || slash + 1 == real.size())
            break;
        std::wstring up = real.substr(0, slash);
        // \\?\C: without a backslash names the volume, not its root folder.
        if (up.back() == L':')
            up += L'\\';
        real = up;
    }
    return chain;
}

#else

fs::path system_path(const fs::path& path)
{
    return path;
}

namespace {

FileFacts facts_of_stat(const struct stat& st)
{
    FileFacts facts;
    facts.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    facts.size = static_cast<uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode)) {
        facts.kind = FileKind::regular;
        facts.kind_text = "a file";
    } else if (S_ISDIR(st.st_mode)) {
        facts.kind = FileKind::directory;
        facts.kind_text = "a folder";
    } else if (S_ISLNK(st.st_mode)) {
        facts.kind = FileKind::link;
        facts.kind_text = "a symbolic link";
    } else {
        // kind keeps its default, FileKind::other; only the text differs.
        facts.kind_text = S_ISFIFO(st.st_mode)  ? "a FIFO"
                          : S_ISSOCK(st.st_mode) ? "a socket"
                          : S_ISCHR(st.st_mode)  ? "a character device"
                          : S_ISBLK(st.st_mode)  ? "a block device"
                                                 : "neither a file nor a folder";
    }
    return facts;
}

}  // namespace

std::optional<FileFacts> file_facts(const fs::path& path, bool follow_links)
{
    struct stat st;
    // stat() describes a link's target and lstat() the link itself, so a dangling link counts as
    // nothing there when followed, and as a link otherwise.
    if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        // ENOTDIR means that a file stands where the path needs a folder, so nothing can exist
        // below it.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw file_error(path, "cannot tell what it is", errno);
    }
    return facts_of_stat(st);
}

FileFacts open_file_facts(intptr_t handle, const fs::path& path)
{
    struct stat st;
    if (fstat(static_cast<int>(handle), &st) != 0)
        throw file_error(path, "cannot tell what it is", errno);
    return facts_of_stat(st);
}

fs::path real_path(const fs::path& path)
{
    // Given a null buffer, realpath() allocates the result with malloc(), and the caller has to
    // free it.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        throw file_error(path, "cannot be reached", errno);
    fs::path real(resolved);
    free(resolved);
    return real;
}

std::vector<FileIdentity> enclosing_folders(const fs::path& path)
{
    // Only the holding folder has to exist; path itself may name something not yet created.
    fs::path real = real_path(parent_or_current(path));
    std::vector<FileIdentity> chain;
    for (;;) {
        if (std::optional<FileFacts> facts = file_facts(real, true))
            chain.push_back(facts->identity);
        // The root is its own parent, so without this test the loop would not end. /a/b yields
        // /a/b, /a and / in turn.
        if (real == real.root_path() || real.parent_path() == real)
            break;
        real = real.parent_path();
    }
    return chain;
}

#endif

SeenPath seen_path(const fs::path& path)
{
    return {path, file_facts(path, true)};
}

}  // namespace tavril
