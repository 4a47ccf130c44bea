#include "launcher/child_command_line.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "launcher/child_process.h"

static_assert(size_t(COMMAND_LINE_LIMIT) < size_t(CHILD_COMMAND_LINE_UNITS), "the buffer holds the longest line and its terminator");

const wchar_t* after_program_name(const wchar_t* line)
{
    if (*line == L'"') {
        const wchar_t* closing = wcschr(line + 1, L'"');
        return closing != nullptr ? closing + 1 : line + wcslen(line);
    }
    while (*line != L'\0' && *line != L' ' && *line != L'\t')
        ++line;
    return line;
}

size_t child_command_line_length(const wchar_t* application, const wchar_t* caller_line)
{
    return 1 + wcslen(application) + 1 + wcslen(after_program_name(caller_line));
}

void check_child_command_line(const wchar_t* application)
{
    size_t length = child_command_line_length(application, GetCommandLineW());
    if (length <= COMMAND_LINE_LIMIT)
        return;
    wchar_t message[256];
    swprintf(message, sizeof message / sizeof message[0],
             L"Error, the application's command line would be %lu characters long, %lu more than the system's "
             L"limit of %lu (%lu with the terminator).",
             static_cast<unsigned long>(length), static_cast<unsigned long>(length - COMMAND_LINE_LIMIT),
             static_cast<unsigned long>(COMMAND_LINE_LIMIT), static_cast<unsigned long>(COMMAND_LINE_LIMIT + 1));
    write_report_line(stderr, message);
    exit(EXIT_COMMAND_LINE_TOO_LONG);
}

void build_child_command_line(const wchar_t* application)
{
    check_child_command_line(application);
    // The path is quoted whatever it holds: no file name has a quote.
    const wchar_t* rest = after_program_name(GetCommandLineW());
    size_t n = wcslen(application);
    child_command_line[0] = L'"';
    wmemcpy(child_command_line + 1, application, n);
    child_command_line[n + 1] = L'"';
    wcscpy(child_command_line + n + 2, rest);
}
