// The live line that shows how far compression has come, on a terminal only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavril {

// "1.5 MiB", "250.0 MiB", "3 bytes".
std::string format_bytes(uint64_t bytes);

// The text of the line: bytes done of total, the share, the rate and the time
// left once a rate can be told.
std::string progress_text(uint64_t done, uint64_t total, double seconds);

class ProgressLine {
public:
    // Writes to out only when out is a terminal.
    explicit ProgressLine(std::FILE* out);
    ~ProgressLine();

    // Redraws the line, at most a few times a second.
    void update(uint64_t done, uint64_t total);
    // Removes the line.
    void finish();
    double seconds() const;

private:
    std::FILE* out_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace tavril
