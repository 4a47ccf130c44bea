#include "pack/commands/progress_line.h"

#include "pack/base/byte_size.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavril {

namespace {

// A terminal or, on Windows, a console: where a line can be redrawn in place.
bool is_terminal(std::FILE* out)
{
#ifdef _WIN32
    // _isatty is true for the NUL device too; only a console has a mode.
    DWORD mode = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
#else
    return isatty(fileno(out)) == 1;
#endif
}

}  // namespace

std::string progress_text(uint64_t done, uint64_t total, double seconds)
{
    std::string text = "compressing " + format_bytes(done) + " of " + format_bytes(total);
    if (total > 0)
        text += " (" + std::to_string(done * 100 / total) + "%)";
    // Too early for a rate that means anything.
    if (seconds < 0.5 || done == 0)
        return text;
    double rate = done / seconds;
    text += ", " + format_bytes(static_cast<uint64_t>(rate)) + "/s";
    if (done >= total)
        return text + ", finishing";
    auto left = static_cast<uint64_t>((total - done) / rate + 0.5);
    char clock[32];
    if (left >= 3600)
        std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu", static_cast<unsigned long long>(left / 3600),
                      static_cast<unsigned long long>(left / 60 % 60), static_cast<unsigned long long>(left % 60));
    else
        std::snprintf(clock, sizeof clock, "%llu:%02llu", static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
    return text + ", " + clock + " left";
}

ProgressLine::ProgressLine(std::FILE* out)
    : out_(out), enabled_(out != nullptr && is_terminal(out)), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

ProgressLine::~ProgressLine()
{
    finish();
}

double ProgressLine::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::update(uint64_t done, uint64_t total)
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(200))
        return;
    last_ = now;
    // Back to the line's start, the text, then blanks over whatever an
    // older, longer text left behind (a console may not take the escape
    // sequence that clears a line).
    std::string text = progress_text(done, total, seconds());
    size_t shown = text.size();
    if (text.size() < drawn_width_)
        text.append(drawn_width_ - text.size(), ' ');
    std::fprintf(out_, "\r%s", text.c_str());
    std::fflush(out_);
    drawn_width_ = shown;
    drawn_ = true;
}

void ProgressLine::finish()
{
    if (drawn_) {
        std::fprintf(out_, "\r%s\r", std::string(drawn_width_, ' ').c_str());
        std::fflush(out_);
        drawn_ = false;
        drawn_width_ = 0;
    }
}

}  // namespace tavril
