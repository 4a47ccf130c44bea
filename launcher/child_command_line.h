// The application's command line: the caller's own, character for character,
// with only element 0 replaced by the application's path. Nothing is split
// and quoted again, so every argument arrives as the caller wrote it,
// whichever quoting rules the application's runtime applies.
#pragma once

#include <stddef.h>

enum : size_t {
    // The longest command line the system gives a new process, its
    // terminator not counted (32,767 units with it).
    COMMAND_LINE_LIMIT = 32766,
};

// Where element 0 of line ends, as the system's C runtimes skip it: a
// quoted element 0 at its closing quote (the end of line when there is
// none), an unquoted one at the first blank or tab.
const wchar_t* after_program_name(const wchar_t* line);

// The length of the line that replaces element 0 of caller_line by
// application, quoted.
size_t child_command_line_length(const wchar_t* application, const wchar_t* caller_line);

// Ends the launcher with a message naming the limit and the excess, status
// 1, when the line for application would not fit.
void check_child_command_line(const wchar_t* application);

// Writes the line for application into child_command_line (after the same
// check).
void build_child_command_line(const wchar_t* application);
