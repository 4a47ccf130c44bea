#include "pack/base/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <thread>
#endif

namespace tavril {

namespace {

std::atomic<bool> interrupt_seen{false};

std::mutex& own_files_lock()
{
    static std::mutex lock;
    return lock;
}

// Read and set under own_files_lock().
std::string& interrupted_message()
{
    static std::string message = "tavril-pack: interrupted; nothing was written\n";
    return message;
}

std::map<const void*, std::pair<std::filesystem::path, intptr_t>>& own_files()
{
    static std::map<const void*, std::pair<std::filesystem::path, intptr_t>> files;
    return files;
}

// Removes the run's files and ends the process. The lock stays held: the
// main thread must not go on to rename a file that is gone.
[[noreturn]] void end_interrupted()
{
    interrupt_seen = true;
    own_files_lock().lock();
    for (const auto& [owner, file] : own_files()) {
#ifdef _WIN32
        // The file is open without delete sharing; its own handle marks it
        // for deletion, which happens as the process ends and closes it.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        HANDLE handle = reinterpret_cast<HANDLE>(file.second);
        if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
            CloseHandle(handle);
            DeleteFileW(file.first.c_str());
        }
#else
        unlink(file.first.c_str());
#endif
    }
    std::fputs(interrupted_message().c_str(), stderr);
    std::fflush(stderr);
#ifdef _WIN32
    ExitProcess(EXIT_INTERRUPTED);
#else
    _exit(EXIT_INTERRUPTED);
#endif
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD)
{
    end_interrupted();
}
#endif

}  // namespace

void catch_interrupts()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    // A write to a closed pipe or beyond the file size limit is an error the
    // run reports and cleans up after, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals, signal_number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int got = 0;
        while (sigwait(&signals, &got) != 0) {
        }
        end_interrupted();
    }).detach();
#endif
}

void check_interrupt()
{
    if (interrupt_seen)
        throw Interrupted();
}

void note_own_file(const void* owner, const std::filesystem::path& path, intptr_t handle)
{
    std::lock_guard<std::mutex> guard(own_files_lock());
    own_files()[owner] = {path, handle};
}

void forget_own_file(const void* owner)
{
    std::lock_guard<std::mutex> guard(own_files_lock());
    own_files().erase(owner);
}

void say_when_interrupted(const std::string& message)
{
    std::lock_guard<std::mutex> guard(own_files_lock());
    interrupted_message() = "tavril-pack: interrupted; " + message + "\n";
}

void forget_own_file_held(const void* owner)
{
    own_files().erase(owner);
}

std::unique_lock<std::mutex> hold_off_interrupts()
{
    return std::unique_lock<std::mutex>(own_files_lock());
}

}  // namespace tavril
