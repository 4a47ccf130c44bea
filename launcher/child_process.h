// Starting the application's main executable and supervising it.
#pragma once

#include <stdint.h>
#include <windows.h>

enum : uint32_t {
    CHILD_COMMAND_LINE_UNITS = 32768,     // terminator included
    CONTROL_EVENT_GRACE_MS = 5000,
};

extern wchar_t child_command_line[CHILD_COMMAND_LINE_UNITS];

// The running child's process handle, or null. Only the main thread writes
// it and closes the handle: once it has read the exit code it exchanges the
// slot to null, waits until no control handler still counts itself in (a
// handler counts itself in before it reads the slot and out when it is done
// with the handle), then closes the handle once.
extern HANDLE volatile child_handle_slot;

// Starts the child, waits for it and returns its exit code (1 when it cannot
// be read). Does not return when the child cannot be started.
uint32_t launch_child(const wchar_t* child_path);
void build_child_command_line();
// Appends one argument to the child command line, quoted when needed.
void quote_argument(const wchar_t* argument);
BOOL WINAPI console_control_handler(DWORD control_type);
