// Starting the application's main executable and supervising it.
#pragma once

#include <stdint.h>
#include <windows.h>

enum : uint32_t {
    CHILD_COMMAND_LINE_UNITS = 32768,     // terminator included
    CONTROL_EVENT_GRACE_MS = 5000,
};

extern wchar_t child_command_line[CHILD_COMMAND_LINE_UNITS];

// The running child's process handle, or null. Whoever exchanges it out of
// the slot holds the handle alone until it puts it back (the control handler)
// or closes it (the main thread, once it has read the exit code).
extern HANDLE volatile child_handle_slot;

// Starts the child, waits for it and returns its exit code (1 when it cannot
// be read). Does not return when the child cannot be started.
uint32_t launch_child(const wchar_t* child_path);
void build_child_command_line();
// Appends one argument to the child command line, quoted when needed.
void quote_argument(const wchar_t* argument);
BOOL WINAPI console_control_handler(DWORD control_type);
