// Old versions removed in a process of their own: when a launcher's
// application ends before the removal beside it is done, the launcher
// starts its own image once more, detached, without a window or any handle
// of its own, at background priority, to finish it after the launcher has
// ended. That run does nothing else: it finds its target as every run does
// and removes its product's versions beyond the kept ones there, one removal
// at a time (payload/old_versions.h); it unpacks nothing and starts no
// application.
//
// It is told by its whole command line, a text no caller types: a name with
// characters no path holds and no argument. Nothing else the caller gives
// (the environment, the current directory) can make it do more than any
// start of the launcher does anyway.
#pragma once

// The removal's whole command line. '<', '>' and '|' are in no file name, so
// no program name typed or found by a shell is this; a shell would take them
// for redirections besides.
inline constexpr wchar_t REMOVAL_COMMAND_LINE[] = L"<tavril old versions>|";

// Whether this run is the removal's own.
bool is_removal_run();

// Notes which file the launcher image at launcher_path is, as the launcher
// begins.
void note_launcher_image(const wchar_t* launcher_path);

// Starts the removal's run of the launcher image at launcher_path, if that
// is still the file noted as the launcher began; the
// current directory and the environment are this run's, so that it finds
// the same target. Nothing happens when it cannot be started: a later start
// removes what stays.
void start_removal_process(const wchar_t* launcher_path);

// How long the removal's run waits for a removal that still holds the lock
// (the ending launcher's own, finishing its last file).
enum : unsigned { REMOVAL_PROCESS_LOCK_WAIT_MS = 5000 };
