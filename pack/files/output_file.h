// The files tavril-pack writes (the launcher, the --payload-out copy): made
// whole under a temporary name beside the final one and renamed over it as
// the last step, so that nothing but a complete file ever stands under the
// final name, and nothing but that name is ever written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavril {

// Throws UsageError unless path names a regular file or nothing yet in an
// existing folder: a device, FIFO, socket, folder or link is refused, naming
// what it is. option names the path in the message.
void check_output_target(const std::filesystem::path& path, const std::string& option);

// The temporary file is created exclusively, never through a link, under an
// unpredictable name (FINAL.tavril-pack-<random>.tmp) and held locked while
// the run lives; leftovers of runs that died (killed, crashed) beside the same
// final name are removed first: a live run's lock tells them apart. An
// interrupt removes it (pack/base/interrupt.h); so does the destructor without
// commit().
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& final_path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& temporary_path() const { return temp_path_; }
    // Writes at the current position; seek() moves it.
    void write(const char* data, size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_zeros(uint64_t count);
    void seek(uint64_t offset);
    // Renames the file over the final name (replacing a file there), once the
    // final name is still a file or nothing.
    void commit();

private:
    void discard();

    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    intptr_t handle_ = -1;   // a descriptor, or a HANDLE on Windows
    uint64_t position_ = 0;
    bool committed_ = false;
};

// Removes the leftovers of dead runs beside final_path; live runs' files stay.
void sweep_dead_leftovers(const std::filesystem::path& final_path);

}  // namespace tavril
