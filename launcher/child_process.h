// Starting the application's main executable and supervising it.
#pragma once

#include <stdint.h>
#include <windows.h>

enum : uint32_t {
    CHILD_COMMAND_LINE_UNITS = 32768,     // terminator included
    CONTROL_EVENT_GRACE_MS = 5000,
    // Closing the console ends the launcher about 5 s after the event
    // whatever its handler does (logging off and shutting down, when they
    // reach it at all, no sooner): the child's grace ends earlier, so that
    // the launcher still ends the child itself.
    SESSION_END_GRACE_MS = 4000,
    // The code of a child terminated after the grace: what the system gives
    // a console program that Ctrl+C ends, never mistaken for success.
    CHILD_TERMINATED_EXIT_CODE = 0xC000013A,
    // The lowest shutdown level reserved for applications: the launcher is
    // asked to end after its application (which has the default, 0x280).
    LAUNCHER_SHUTDOWN_LEVEL = 0x100,
};

extern wchar_t child_command_line[CHILD_COMMAND_LINE_UNITS];

// The running child's process handle, or null. Only the main thread writes
// it and closes the handle: once it has read the exit code it exchanges the
// slot to null, waits until no control handler still counts itself in (a
// handler counts itself in before it reads the slot and out when it is done
// with the handle), then closes the handle once.
extern HANDLE volatile child_handle_slot;
// The child's process id once it is started, else 0; for watchers that
// need no handle.
extern volatile DWORD child_process_id;

// The command line split as the platform splits it (shell32's
// CommandLineToArgvW, loaded from the system folder); free it with LocalFree.
// Null when it cannot be split. Only element 0 is ever taken from it.
wchar_t** split_command_line(const wchar_t* line, int* count);

// Starts the child with the caller's command line, element 0 replaced by
// child_path (launcher/child_command_line.h), waits for it and returns its exit code (1 when it cannot
// be read). Does not return when the child cannot be started. The child runs
// in a job object that ends it when the launcher's last handle closes, so
// that a killed launcher leaves no application behind; the application's own
// children break away from it silently. Without a job the child runs as
// before.
uint32_t launch_child(const wchar_t* child_path);
// Called once the child has started, before the launcher waits for it: work
// that must never delay the start. Null: nothing.
extern void (*child_started)();

// How the child came to be in the launcher's job.
enum ChildJoin {
    CHILD_JOINED_AT_CREATION,   // never ran a step outside it
    CHILD_JOINED_AFTER_START,   // the system has no job list, or refused it
    CHILD_NOT_IN_JOB,           // no job, or an outer job forbids nesting
};
// Creates the child from the command line built before
// (build_child_command_line), with the launcher's
// standard handles, in job when job is not null. Does not return when the
// child cannot be started.
ChildJoin start_child(const wchar_t* child_path, HANDLE job, PROCESS_INFORMATION& process);
// A job that ends its processes when the launcher's last handle to it
// closes; null when the system gives none.
HANDLE make_kill_on_close_job();
// On a console control event: gives a running child its grace, terminates
// it when it outlasts it, and then reports the event handled (TRUE), so that
// the launcher ends with the child's own code, read by the main thread.
// Without a child, or for another event, it declines (FALSE) and the
// system's default handling ends the launcher.
BOOL WINAPI console_control_handler(DWORD control_type);
