// A whole file as read-only bytes, mapped rather than read: launchers and
// payloads run to hundreds of megabytes.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavril {

struct FileFacts;
struct SeenPath;

class MappedFile {
public:
    // Throws std::runtime_error naming the file when it cannot be opened or
    // mapped.
    explicit MappedFile(const std::filesystem::path& path);
    // A file named on the command line: it must still be the file first
    // seen there.
    explicit MappedFile(const SeenPath& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::filesystem::path& path, const FileFacts* expected);

    const char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tavril
