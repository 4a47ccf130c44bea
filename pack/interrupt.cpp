#include "pack/interrupt.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavril {

namespace {

std::atomic<bool> interrupt_seen{false};

#ifdef _WIN32
HANDLE cleanup_done_event = nullptr;

BOOL WINAPI on_console_event(DWORD event)
{
    interrupt_seen = true;
    // Ctrl+C and Ctrl+Break: handled, the main thread ends the run. Closing
    // the console, logoff and shutdown end the process once this returns, so
    // wait (within the system's grace) until the main thread has cleaned up.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && cleanup_done_event)
        WaitForSingleObject(cleanup_done_event, 4000);
    return TRUE;
}
#else
extern "C" void on_signal(int)
{
    interrupt_seen = true;
}
#endif

}  // namespace

void catch_interrupts()
{
#ifdef _WIN32
    cleanup_done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal_number, &action, nullptr);
#endif
}

void check_interrupt()
{
    if (interrupt_seen)
        throw Interrupted();
}

void interrupt_cleanup_done()
{
#ifdef _WIN32
    if (cleanup_done_event)
        SetEvent(cleanup_done_event);
#endif
}

}  // namespace tavril
