// Ctrl+C and termination requests while tavril-pack works. They are acted on
// at once, whatever the run is doing (scanning, compressing, checking a
// payload, writing): the files the run created are removed and the process
// ends with status 130. A run's own files are noted here while they exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tavril {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Installs the handlers (SIGINT, SIGTERM and SIGHUP; the console's control
// events on Windows). Call before any other thread starts: on Linux the
// signals are handled by a thread of their own, so every other thread must
// inherit them blocked.
void catch_interrupts();

// Throws Interrupted once an interrupt has arrived (for code that runs
// without the handlers, such as tests).
void check_interrupt();

// A file the run created and would leave behind; handle is its open file
// (a descriptor, or a HANDLE on Windows). An interrupt removes it.
void note_own_file(const void* owner, const std::filesystem::path& path, intptr_t handle);
void forget_own_file(const void* owner);

// While the lock is held an interrupt waits, so that putting the output in
// place is never cut in half.
std::unique_lock<std::mutex> hold_off_interrupts();
// forget_own_file for whoever holds that lock.
void forget_own_file_held(const void* owner);

// What an interrupt says once the run has begun keeping files of its own
// (an extraction), instead of "nothing was written".
void say_when_interrupted(const std::string& message);

// The exit status of an interrupted run: 130, as shells give for Ctrl+C.
constexpr int EXIT_INTERRUPTED = 130;

}  // namespace tavril
