// The live line that shows how far compression has come, on a terminal only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavril {

// The text of the line: bytes done of total, the share, the rate and the time
// left once a rate can be told.
std::string progress_text(uint64_t done, uint64_t total, double seconds);

class ProgressLine {
public:
    // Writes to out only when out is a terminal (a console on Windows); null:
    // nowhere.
    explicit ProgressLine(std::FILE* out);
    ~ProgressLine();

    // Redraws the line, at most a few times a second.
    void update(uint64_t done, uint64_t total);
    // Removes the line.
    void finish();
    double seconds() const;
    // Whether out is a terminal that the line is drawn on.
    bool enabled() const { return enabled_; }

private:
    std::FILE* out_;
    bool enabled_;
    bool drawn_ = false;
    size_t drawn_width_ = 0;   // characters of the text on the line now
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace tavril
