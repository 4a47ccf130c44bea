#include "pack/files/output_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pack/base/interrupt.h"
#include "pack/base/usage_error.h"
#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"
#include "pack/names/record_names.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

const char* const TEMP_INFIX = ".tavril-pack-";
const char* const TEMP_SUFFIX = ".tmp";

std::string random_tag()
{
    std::random_device device;
    std::string tag;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        tag += part;
    }
    return tag;
}

// Names in final_path's folder that a run writing final_path may have left.
bool is_leftover_name(const std::string& name, const std::string& final_name)
{
    std::string prefix = final_name + TEMP_INFIX;
    return name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - 4, 4, TEMP_SUFFIX) == 0;
}

fs::path folder_of(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

void check_still_replaceable(const fs::path& final_path)
{
    std::optional<FileFacts> facts = file_facts(final_path, false);
    if (facts && facts->kind != FileKind::regular)
        throw std::runtime_error(shown(final_path) + ": became " + facts->kind_text +
                                 " while the launcher was written; it is left as it is");
}

}  // namespace

void check_output_target(const fs::path& path, const std::string& option)
{
#ifdef _WIN32
    // Device names (NUL, COM1, ...) and \\.\ paths open devices wherever
    // they stand; they are never files to replace.
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\.\\", 0) == 0 ||
        directory_name_problem(path_to_utf8(path.filename())).find("reserved device name") != std::string::npos)
        throw UsageError(option + " " + shown(path) + ": is a device; name a new file or a file to replace");
#endif
    std::optional<FileFacts> facts = file_facts(path, false);
    if (!facts) {
        std::optional<FileFacts> folder = file_facts(folder_of(path), true);
        if (!folder || folder->kind != FileKind::directory)
            throw UsageError(option + " " + shown(path) + ": no folder " + shown(folder_of(path)));
        return;
    }
    if (facts->kind != FileKind::regular)
        throw UsageError(option + " " + shown(path) + ": is " + facts->kind_text +
                         "; name a new file or a file to replace");
}

#ifdef _WIN32

void sweep_dead_leftovers(const fs::path& final_path)
{
    const fs::path folder = system_path(folder_of(final_path));
    const std::string final_name = path_to_utf8(final_path.filename());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = path_to_utf8(fs::path(found.cFileName));
        // A link under such a name is not one of ours.
        if (!is_leftover_name(name, final_name) || (found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT |
                                                                               FILE_ATTRIBUTE_DIRECTORY)))
            continue;
        // A live run holds its file open without delete sharing, so this
        // fails for it (a sharing violation) and succeeds for the dead.
        DeleteFileW((folder / found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

OutputFile::OutputFile(const fs::path& final_path) : final_path_(final_path)
{
    sweep_dead_leftovers(final_path);
    for (int attempt = 0;; ++attempt) {
        temp_path_ = final_path;
        temp_path_ += TEMP_INFIX + random_tag() + TEMP_SUFFIX;
        HANDLE handle = CreateFileW(system_path(temp_path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(handle);
            break;
        }
        DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 8)
            throw system_file_error(temp_path_, "cannot create", error);
    }
    note_own_file(this, system_path(temp_path_), handle_);
}

void OutputFile::discard()
{
    forget_own_file(this);
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        CloseHandle(handle);
        DeleteFileW(system_path(temp_path_).c_str());
        return;
    }
    CloseHandle(handle);
}

void OutputFile::write(const char* data, size_t size)
{
    while (size > 0) {
        DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, part, &written, nullptr) || written == 0)
            throw system_file_error(temp_path_, "cannot write", GetLastError());
        data += written;
        size -= written;
        position_ += written;
    }
}

void OutputFile::seek(uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN))
        throw system_file_error(temp_path_, "cannot seek", GetLastError());
    position_ = offset;
}

void OutputFile::commit()
{
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    if (!FlushFileBuffers(handle))
        throw system_file_error(temp_path_, "cannot write", GetLastError());
    check_still_replaceable(final_path_);
    std::unique_lock<std::mutex> held = hold_off_interrupts();
    // Renamed through its own handle: the file stays locked against other
    // runs' sweeps until it stands under its final name.
    // The call takes the system's own form of a full path (\??\C:\...).
    std::wstring target = system_path(final_path_).native();
    std::wstring nt_target = target.rfind(L"\\\\?\\", 0) == 0 ? L"\\??\\" + target.substr(4) : target;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (nt_target.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nt_target.size() * sizeof(wchar_t));
    std::copy(nt_target.begin(), nt_target.end(), rename->FileName);
    rename->FileName[nt_target.size()] = L'\0';
    bool renamed = SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
    CloseHandle(handle);
    forget_own_file_held(this);
    committed_ = true;
    if (!renamed && !MoveFileExW(system_path(temp_path_).c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileW(system_path(temp_path_).c_str());
        throw system_file_error(final_path_, "cannot put the launcher in place", error);
    }
}

#else

void sweep_dead_leftovers(const fs::path& final_path)
{
    const fs::path folder = folder_of(final_path);
    const std::string final_name = final_path.filename().string();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (!is_leftover_name(entry->d_name, final_name))
            continue;
        const fs::path leftover = folder / entry->d_name;
        // Never through a link, never blocking on a FIFO planted there.
        int fd = open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // A live run holds a lock on its file until it ends, however it ends;
        // the lock (not a process id, which the system reuses) tells the
        // dead from the living.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(leftover.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            unlink(leftover.c_str());
        close(fd);
    }
    closedir(dir);
}

namespace {

// A file without a name in folder, locked before anyone can see it, or -1
// where the file system cannot make one.
int locked_unnamed_file(const fs::path& folder)
{
    int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

}  // namespace

OutputFile::OutputFile(const fs::path& final_path) : final_path_(final_path)
{
    sweep_dead_leftovers(final_path);
    // Named only once locked, so that another run's sweep never takes a file
    // just created for a dead one's; where that cannot be done, created
    // exclusively and locked at once.
    int unnamed = locked_unnamed_file(folder_of(final_path));
    for (int attempt = 0;; ++attempt) {
        temp_path_ = final_path;
        temp_path_ += TEMP_INFIX + random_tag() + TEMP_SUFFIX;
        int fd = unnamed;
        if (unnamed >= 0) {
            // linkat() creates the name or fails; it never follows a link there.
            std::string self = "/proc/self/fd/" + std::to_string(unnamed);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                fd = -1;
                if (errno != EEXIST) {
                    // No /proc, say: the other way.
                    close(unnamed);
                    unnamed = -1;
                    continue;
                }
            }
        } else {
            fd = open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                flock(fd, LOCK_EX | LOCK_NB);
        }
        if (fd >= 0) {
            handle_ = fd;
            break;
        }
        int error = errno;
        if (error != EEXIST || attempt == 8) {
            if (unnamed >= 0)
                close(unnamed);
            throw file_error(temp_path_, "cannot create", error);
        }
    }
    note_own_file(this, temp_path_, handle_);
}

void OutputFile::discard()
{
    forget_own_file(this);
    unlink(temp_path_.c_str());
    close(static_cast<int>(handle_));
}

void OutputFile::write(const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(static_cast<int>(handle_), data, size);
        if (written <= 0)
            throw file_error(temp_path_, "cannot write", written < 0 ? errno : ENOSPC);
        data += written;
        size -= static_cast<size_t>(written);
        position_ += static_cast<uint64_t>(written);
    }
}

void OutputFile::seek(uint64_t offset)
{
    if (lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
        throw file_error(temp_path_, "cannot seek", errno);
    position_ = offset;
}

void OutputFile::commit()
{
    check_still_replaceable(final_path_);
    std::unique_lock<std::mutex> held = hold_off_interrupts();
    // rename() replaces whatever stands under the final name, a link
    // included, and never writes through it.
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        int error = errno;
        forget_own_file_held(this);
        unlink(temp_path_.c_str());
        close(static_cast<int>(handle_));
        committed_ = true;
        throw file_error(final_path_, "cannot put the launcher in place", error);
    }
    forget_own_file_held(this);
    committed_ = true;
    if (close(static_cast<int>(handle_)) != 0)
        throw file_error(final_path_, "cannot write", errno);
}

#endif

OutputFile::~OutputFile()
{
    if (!committed_)
        discard();
}

void OutputFile::write_zeros(uint64_t count)
{
    static const char zeros[1 << 16] = {};
    while (count > 0) {
        size_t n = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        write(zeros, n);
        count -= n;
    }
}

}  // namespace tavril
