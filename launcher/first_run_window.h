// The first-run window: while a first start writes the application's files,
// a small window (or the build's splash image) with a progress bar, so that
// the user sees the application starting. Only a launcher built with it
// asks for it, and only when files are to be written.
#pragma once

// Whether the build asked for the window (it carries one of the resources of
// state/window_resources.h).
bool first_run_window_wanted();

// Starts the window's own thread, when writing begins or when the start has
// waited a second for another start's lock (the window then says it waits,
// while payload/unpack_progress.h's flag says so); a second call does
// nothing. The
// thread shows the window only once the launcher has worked for
// FIRST_RUN_WINDOW_DELAY_MS and the child has not started yet, and closes it
// when the child shows its first visible top-level window (told by the
// system as it shows, and looked for every tick), when the child ends, or
// FIRST_RUN_WINDOW_MAX_MS after the child started. Any failure
// leaves the launcher without a window, nothing more.
void first_run_window_start();

enum : unsigned {
    FIRST_RUN_WINDOW_DELAY_MS = 300,
    FIRST_RUN_WINDOW_MAX_MS = 10000,
    FIRST_RUN_WINDOW_TICK_MS = 50,
};
