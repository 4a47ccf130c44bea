/*
 * Maps a whole regular file read-only for as long as the object lives. The constructor closes the
 * descriptor before it returns or throws, which is possible because a mapping outlasts it, and the
 * destructor releases the mapping.
 */
#include "build/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavril {

MappedFile::MappedFile(const std::filesystem::path& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(path.string() + ": cannot open: " + std::strerror(errno));
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        // close may change errno, so the cause is kept first.
        int error = errno;
        close(fd);
        throw std::runtime_error(path.string() + ": " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw std::runtime_error(path.string() + ": not a file");
    }
    size_ = static_cast<size_t>(st.st_size);
    // An empty file cannot be mapped; it is simply no bytes.
    if (size_ > 0) {
        void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        int error = errno;
        close(fd);
        if (data == MAP_FAILED)
            throw std::runtime_error(path.string() + ": cannot map: " + std::strerror(error));
        data_ = static_cast<const char*>(data);
    } else {
        close(fd);
    }
}

MappedFile::~MappedFile()
{
    // An empty file was never mapped and has nothing to release.
    if (data_)
        munmap(const_cast<char*>(data_), size_);
}

}  // namespace tavril
