#include "diagnostics/report.h"

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/exit_status.h"

namespace {

// One line: a path of a path buffer's 4,096 units, a system text and the
// launcher's own words around them. Failures are reported once, by one thread, right
// before the process ends, and the one other line (a wait for another start's
// lock) comes before any thread that could fail is started, so one
// process-wide line is enough.
enum : size_t {
    SYSTEM_TEXT_UNITS = 1024,
    LINE_UNITS = 4096 + SYSTEM_TEXT_UNITS + 512,
    // UTF-8 takes at most three bytes for a UTF-16 unit.
    NARROW_LINE_BYTES = 3 * LINE_UNITS,
};

wchar_t line[LINE_UNITS];
size_t line_length;
char narrow_line[NARROW_LINE_BYTES];
wchar_t system_text[SYSTEM_TEXT_UNITS];

void line_start()
{
    line_length = 0;
    line[0] = L'\0';
}

// A line too long for its buffer keeps what fits: a cut message still says
// more than none.
void line_put(wchar_t c)
{
    if (line_length + 1 < LINE_UNITS) {
        line[line_length++] = c;
        line[line_length] = L'\0';
    }
}

void line_add_wide(const wchar_t* text)
{
    for (const wchar_t* p = text; *p; ++p)
        line_put(*p);
}

// The launcher's own words are ASCII.
void line_add(const char* text)
{
    for (const char* p = text; *p; ++p)
        line_put(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
}

void line_add_number(long number)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%ld", number);
    line_add(digits);
}

bool load_system_text(uint32_t error_code, DWORD language)
{
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error_code,
                                  language, system_text, SYSTEM_TEXT_UNITS, nullptr);
    // System texts end in a line break that would split the one-line message.
    while (length > 0 && (system_text[length - 1] == L'\r' || system_text[length - 1] == L'\n' ||
                          system_text[length - 1] == L' '))
        system_text[--length] = L'\0';
    return length > 0;
}

// Language 0 asks for the thread's, then the user's, then the system's
// language; English is the last resort for a system without texts in those.
const wchar_t* system_text_for(uint32_t error_code)
{
    if (load_system_text(error_code, 0) || load_system_text(error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)))
        return system_text;
    return L"no text for this code";
}

void line_add_os_error(uint32_t error_code)
{
    line_add(" ([Error ");
    // Codes of 2^31 and more print as negative numbers, as they always have.
    line_add_number(static_cast<long>(error_code));
    line_add("] ");
    line_add_wide(system_text_for(error_code));
    line_add(")");
}

}  // namespace

void write_report_line(FILE* stream, const wchar_t* text)
{
    // What the runtime holds for the stream goes first, to keep the order.
    fflush(stream);
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    size_t length = wcslen(text);
    DWORD mode = 0, written = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text, static_cast<DWORD>(length), &written, nullptr);
        WriteConsoleW(handle, L"\r\n", 2, &written, nullptr);
        return;
    }
    // A file or a pipe: the code page's bytes, which every reader of the
    // launcher's output so far has seen, unless a character has no place
    // there; then the whole line as UTF-8 rather than a line with holes.
    UINT code_page = GetACP();
    int bytes = 0;
    if (code_page != CP_UTF8) {
        BOOL lossy = FALSE;
        bytes = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length), narrow_line,
                                    NARROW_LINE_BYTES, nullptr, &lossy);
        if (lossy)
            bytes = 0;
    }
    if (bytes <= 0 && length > 0)
        bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow_line, NARROW_LINE_BYTES,
                                    nullptr, nullptr);
    if (bytes < 0)
        bytes = 0;
    // Through the runtime, whose text mode ends the line as every other
    // message's is ended.
    fwrite(narrow_line, 1, static_cast<size_t>(bytes), stream);
    fputc('\n', stream);
    fflush(stream);
}

void fatal_error(const char* message)
{
    puts(message);
    exit(EXIT_REPORTED_FAILURE);
}

void fatal_expansion_error(const wchar_t* path_template)
{
    line_start();
    line_add("Error, couldn't runtime expand spec '");
    line_add_wide(path_template);
    line_add("'.");
    // The one message that precedes an abnormal termination must be out
    // first; writing the line flushes it.
    write_report_line(stderr, line);
    terminate_abnormally();
}

void fatal_key_expansion_error(const wchar_t* path_template, const wchar_t* key, const char* reason,
                               uint32_t error_code)
{
    line_start();
    line_add("Error, couldn't runtime expand spec '");
    line_add_wide(path_template);
    line_add("': {");
    line_add_wide(key);
    line_add("} ");
    line_add(reason);
    if (error_code != 0)
        line_add_os_error(error_code);
    line_add(".");
    write_report_line(stderr, line);
    terminate_abnormally();
}

void print_os_error(const char* message, uint32_t error_code)
{
    line_start();
    line_add(message);
    line_add_os_error(error_code);
    write_report_line(stderr, line);
}

void print_path_os_error(const char* before, const wchar_t* path, const char* after, uint32_t error_code)
{
    line_start();
    line_add(before);
    line_add_wide(path);
    line_add(after);
    line_add_os_error(error_code);
    write_report_line(stderr, line);
}

void print_path_line(const char* before, const wchar_t* path, const char* after)
{
    line_start();
    line_add(before);
    line_add_wide(path);
    line_add(after);
    write_report_line(stderr, line);
}

void fatal_path_error(const char* before, const wchar_t* path, const char* after)
{
    print_path_line(before, path, after);
    exit(EXIT_REPORTED_FAILURE);
}

void terminate_abnormally()
{
    // The status of the runtime's abort, without its exit processing. The
    // runtime's abort itself would show a message box in a GUI program, which
    // a launcher without a window must never do.
    _exit(EXIT_ABNORMAL_TERMINATION);
}
