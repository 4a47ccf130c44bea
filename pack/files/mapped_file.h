// A whole file as read-only bytes, mapped rather than read: launchers and
// payloads run to hundreds of megabytes.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavril {

class MappedFile {
public:
    // Throws std::runtime_error naming the file when it cannot be opened or
    // mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tavril
