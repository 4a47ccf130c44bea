#include "diagnostics/report.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "diagnostics/exit_status.h"

void fatal_error(const char* message)
{
    puts(message);
    exit(EXIT_REPORTED_FAILURE);
}

void fatal_expansion_error(const wchar_t* path_template)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", path_template);
    // The one message that precedes an abnormal termination must be out first.
    fflush(stderr);
    terminate_abnormally();
}

void print_os_error(const char* message, uint32_t error_code)
{
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<char*>(&text), 0, nullptr);
    // System texts end in a line break that would split the one-line message.
    for (DWORD i = length; i > 0; --i) {
        if (text[i - 1] != '\r' && text[i - 1] != '\n')
            break;
        text[i - 1] = '\0';
    }
    // The text is not released: the process ends right after.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, static_cast<long>(error_code),
            text ? text : "(null)");
}

void terminate_abnormally()
{
    // The status of the runtime's abort, without its exit processing. The
    // runtime's abort itself would show a message box in a GUI program, which
    // a launcher without a window must never do.
    _exit(EXIT_ABNORMAL_TERMINATION);
}
