#include "pack/files/mapped_file.h"

#include <cerrno>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"

namespace tavril {

MappedFile::MappedFile(const std::filesystem::path& path) : MappedFile(path, nullptr) {}

// Where nothing was recorded for the path, the pointer is null and no comparison takes place.
MappedFile::MappedFile(const SeenPath& file) : MappedFile(file.path, file.facts ? &*file.facts : nullptr) {}

namespace {

void check_expected(intptr_t handle, const std::filesystem::path& path, const FileFacts* expected)
{
    if (!expected)
        return;
    // Judged by the open handle, so the file compared is the one that gets mapped.
    FileFacts facts = open_file_facts(handle, path);
    if (facts.identity != expected->identity || facts.size != expected->size)
        throw std::runtime_error(shown(path) + ": was replaced or changed since " + SINCE_CHECKED);
}

}  // namespace

#ifdef _WIN32

namespace {

FileError windows_file_error(const std::filesystem::path& path, const char* what)
{
    return system_file_error(path, what, GetLastError());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path, const FileFacts* expected)
{
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw windows_file_error(path, "cannot open");
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        throw std::runtime_error(shown(path) + ": is a device or a pipe, not a file");
    }
    try {
        check_expected(reinterpret_cast<intptr_t>(file), path, expected);
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) {
        FileError error = windows_file_error(path, "cannot read its size");
        CloseHandle(file);
        throw error;
    }
    size_ = static_cast<size_t>(size.QuadPart);
    // An empty file cannot be mapped; it is simply no bytes.
    if (size_ > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!view) {
            FileError error = windows_file_error(path, "cannot map");
            if (mapping)
                CloseHandle(mapping);
            CloseHandle(file);
            throw error;
        }
        // The view keeps the mapping alive.
        CloseHandle(mapping);
        data_ = static_cast<const char*>(view);
    }
    CloseHandle(file);
}

MappedFile::~MappedFile()
{
    // An empty file left data_ null, so there is nothing to unmap.
    if (data_)
        UnmapViewOfFile(data_);
}

#else

MappedFile::MappedFile(const std::filesystem::path& path, const FileFacts* expected)
{
    // Non-blocking: a FIFO must not hold the run up before fstat() tells.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw file_error(path, "cannot open", errno);
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        // Saved first, as close() may overwrite errno.
        int error = errno;
        close(fd);
        throw file_error(path, "cannot read its size", error);
    }
    if (!S_ISREG(st.st_mode)) {
        // The text has to be fetched while the descriptor is still open.
        std::string kind = open_file_facts(fd, path).kind_text;
        close(fd);
        throw std::runtime_error(shown(path) + ": is " + kind + ", not a file");
    }
    try {
        check_expected(fd, path, expected);
    } catch (...) {
        close(fd);
        throw;
    }
    size_ = static_cast<size_t>(st.st_size);
    // An empty file cannot be mapped; it is simply no bytes.
    if (size_ > 0) {
        void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        int error = errno;
        // The mapping stays valid after its descriptor is closed, so this is right for both
        // outcomes; errno was saved just before for the message.
        close(fd);
        // mmap() reports failure with MAP_FAILED, which is not a null pointer.
        if (data == MAP_FAILED)
            throw file_error(path, "cannot map", error);
        data_ = static_cast<const char*>(data);
    } else {
        close(fd);
    }
}

MappedFile::~MappedFile()
{
    // munmap() needs the same address and length that mmap() was given, so data_ and size_ must
    // not change after construction.
    if (data_)
        munmap(const_cast<char*>(data_), size_);
}

#endif

}  // namespace tavril
