// Reporting a failure: one line on a standard stream, then the end of the
// process with a fixed status (see exit_status.h).
#pragma once

#include <stdint.h>

// Writes message and a line feed to standard output, exits with status 2.
[[noreturn]] void fatal_error(const char* message);

// Writes "Error, couldn't runtime expand spec '<template>'." to standard error
// and ends the process through abnormal termination (status 3).
[[noreturn]] void fatal_expansion_error(const wchar_t* path_template);

// Writes "<message> ([Error <code>] <system text>)" to standard error. Returns;
// the caller exits with status 2.
void print_os_error(const char* message, uint32_t error_code);

// Internal limits end the process without a message of the launcher's own.
[[noreturn]] void terminate_abnormally();
