// Reporting a failure: one line on a standard stream, then the end of the
// process with a fixed status (see exit_status.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

// Writes message and a line feed to standard output, exits with status 2.
[[noreturn]] void fatal_error(const char* message);

// Writes "Error, couldn't runtime expand spec '<template>'." to standard error
// and ends the process through abnormal termination (status 3).
[[noreturn]] void fatal_expansion_error(const wchar_t* path_template);
// The same for a key that cannot be expanded: "Error, couldn't runtime
// expand spec '<template>': {<key>} <reason>." with the system's code and
// text before the full stop when error_code is not 0.
[[noreturn]] void fatal_key_expansion_error(const wchar_t* path_template, const wchar_t* key, const char* reason,
                                            uint32_t error_code);

// Writes "<message> ([Error <code>] <system text>)" to standard error, the
// system text in the user's language where the system has it, else in
// English. Returns; the caller exits with status 2.
void print_os_error(const char* message, uint32_t error_code);

// The same for a message about a path: "<before><path><after>", then the
// code and the system text. Returns; the caller exits with status 2.
void print_path_os_error(const char* before, const wchar_t* path, const char* after, uint32_t error_code);

// Writes "<before><path><after>" and a line feed to standard error and exits
// with status 2.
[[noreturn]] void fatal_path_error(const char* before, const wchar_t* path, const char* after);

// Writes text and a line feed to stream (stdout or stderr) without losing a
// character: on a console as wide text; elsewhere in the system's code page
// when every character has its place there, else as UTF-8.
void write_report_line(FILE* stream, const wchar_t* text);

// Writes "<before><path><after>" and a line feed to standard error; returns.
void print_path_line(const char* before, const wchar_t* path, const char* after);

// Internal limits end the process without a message of the launcher's own.
[[noreturn]] void terminate_abnormally();
