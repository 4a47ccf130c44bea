#include "pack/files/file_io.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "pack/files/file_identity.h"

namespace fs = std::filesystem;

namespace tavril {

#ifdef _WIN32

InputFile::InputFile(const fs::path& path, bool follow_links, const FileFacts* expected, const char* seen_when)
    : path_(path)
{
    HANDLE handle = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw system_file_error(path, "cannot open", GetLastError());
    handle_ = reinterpret_cast<intptr_t>(handle);
    try {
        check_opened(expected, seen_when);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

InputFile::~InputFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

size_t InputFile::read(char* to, size_t size)
{
    DWORD got = 0;
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), to, want, &got, nullptr))
        throw system_file_error(path_, "cannot read", GetLastError());
    return count_read(got);
}

#else

InputFile::InputFile(const fs::path& path, bool follow_links, const FileFacts* expected, const char* seen_when)
    : path_(path)
{
    // Non-blocking for the open only: a FIFO must not hold the run up before
    // fstat() tells what it is.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        // With O_NOFOLLOW, open() reports a link as the final component with ELOOP. When links are
        // followed, ELOOP means too many of them, and the ordinary message applies.
        if (errno == ELOOP && !follow_links)
            throw std::runtime_error(shown(path) + ": is a symbolic link now; it was not when the folder was read");
        throw file_error(path, "cannot open", errno);
    }
    handle_ = fd;
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here.
    try {
        check_opened(expected, seen_when);
    } catch (...) {
        close(fd);
        throw;
    }
    // Clears just this flag and keeps the others that F_GETFL reports.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

InputFile::~InputFile()
{
    close(static_cast<int>(handle_));
}

size_t InputFile::read(char* to, size_t size)
{
    ssize_t got = ::read(static_cast<int>(handle_), to, size);
    if (got < 0)
        throw file_error(path_, "cannot read", errno);
    return count_read(static_cast<size_t>(got));
}

#endif

void InputFile::check_opened(const FileFacts* expected, const char* seen_when)
{
    // The open handle is queried, not the path, so the facts belong to the very file that will be
    // read, even if the name is given to another one meanwhile.
    FileFacts facts = open_file_facts(handle_, path_);
    if (facts.kind != FileKind::regular)
        throw std::runtime_error(shown(path_) + ": is " + facts.kind_text + ", not a file");
    // Another file of the same size fails on identity; the same file at a different length fails
    // on size.
    if (expected && (facts.identity != expected->identity || facts.size != expected->size))
        throw std::runtime_error(shown(path_) + ": was replaced or changed since " + seen_when);
    size_ = facts.size;
}

size_t InputFile::count_read(size_t got)
{
    // For a file of 10 bytes, two reads of 6 bring the total to 12, and the second throws. A file
    // that ends early is not noticed here; read_whole() checks for that.
    read_ += got;
    if (read_ > size_)
        throw std::runtime_error(shown(path_) + ": grew while being read");
    return got;
}

const char* const SINCE_CHECKED = "tavril-pack checked it";

namespace {

std::string read_whole(InputFile& file, const fs::path& path, uint64_t max_bytes, const std::string& what)
{
    // Checked before the allocation, so an oversized file costs no memory.
    if (file.size() > max_bytes)
        throw std::runtime_error(shown(path) + ": " + std::to_string(file.size()) + " bytes; " + what +
                                 " is at most " + std::to_string(max_bytes));
    std::string bytes(static_cast<size_t>(file.size()), '\0');
    size_t at = 0;
    // Each request is limited to what is left, so the loop cannot read past the recorded size. A
    // return of 0 before the string is full means the file became shorter; an empty file skips the
    // loop.
    for (size_t got; at < bytes.size() && (got = file.read(bytes.data() + at, bytes.size() - at)) > 0;)
        at += got;
    if (at != bytes.size())
        throw std::runtime_error(shown(path) + ": shrank while being read");
    return bytes;
}

}  // namespace

std::string read_whole_file(const fs::path& path, uint64_t max_bytes, const std::string& what)
{
    InputFile file(path);
    return read_whole(file, path, max_bytes, what);
}

std::string read_whole_file(const SeenPath& seen, uint64_t max_bytes, const std::string& what)
{
    // Without recorded facts the pointer is null and check_opened() skips the comparison, leaving
    // just the test for a regular file.
    InputFile file(seen.path, true, seen.facts ? &*seen.facts : nullptr, SINCE_CHECKED);
    return read_whole(file, seen.path, max_bytes, what);
}

}  // namespace tavril
