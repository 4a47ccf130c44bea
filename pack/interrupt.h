// Ctrl+C and termination requests while tavril-pack works: noted by a
// handler, acted on by the main thread at the next check, which throws
// Interrupted so that every file of the run is removed on the way out.
#pragma once

#include <stdexcept>

namespace tavril {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Installs the handlers (SIGINT, SIGTERM and SIGHUP; the console's control
// events on Windows).
void catch_interrupts();

// Throws Interrupted once an interrupt has arrived.
void check_interrupt();

// Called by the main thread when it has cleaned up, just before it exits: on
// Windows a console that closes waits for this before ending the process.
void interrupt_cleanup_done();

// The exit status of an interrupted run: 130, as shells give for Ctrl+C.
constexpr int EXIT_INTERRUPTED = 130;

}  // namespace tavril
