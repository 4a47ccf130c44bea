// The child's command line, and the console
// control handler against a real child process (the probe).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher/child_command_line.h"
#include "launcher/child_process.h"
#include "tests/probe/probe_report.h"
#include "tests/support/expectations.h"
#include "tests/support/process_runner.h"

namespace {

std::wstring probe_path()
{
    return this_executable_directory() + L"\\tavril_probe.exe";
}

PROCESS_INFORMATION start_probe(const std::wstring& arguments)
{
    std::wstring line = L"probe " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // its report is not needed here
    PROCESS_INFORMATION process = {};
    // Worded as the test runner words it, so that test.sh knows wine's own
    // failure to start a process from any other.
    BOOL started = CreateProcessW(probe_path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    DWORD error = GetLastError();
    EXPECT_TRUE(started) << "CreateProcessW failed for " << narrow_utf8(probe_path()) << " (error " << error << ")";
    CloseHandle(process.hThread);
    return process;
}

DWORD exit_code_of(HANDLE process)
{
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

}  // namespace

TEST(ChildCommandLine, ElementZeroEndsWhereTheRuntimesEndIt)
{
    // What is left of a raw command line once element 0 is skipped.
    struct Case {
        const wchar_t* line;
        const wchar_t* rest;
    } cases[] = {
        {L"app.exe a b", L" a b"},
        {L"app.exe\ta b", L"\ta b"},
        {L"app.exe", L""},
        {L"", L""},
        {L" a b", L" a b"},                                   // an empty element 0
        {L"\"C:\\dir with blank\\app.exe\" a", L" a"},
        {L"\"app\"x y", L"x y"},                                // a quoted one ends at its quote
        {L"\"app x y", L""},                                   // unterminated: the whole line
        {L"\"\" a", L" a"},
        // An unquoted one ignores quotes, as the shell's split does (a C
        // runtime may take "p x" into it: no file name has a quote).
        {L"ap\"p x\" y", L" x\" y"},
        {L"app\\\" x", L" x"},                                  // and backslashes
        {L"app\nx y", L" y"},                                   // only blanks and tabs end it
        {L"\u65e5\u672c.exe \u00e9", L" \u00e9"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(after_program_name(c.line), c.rest) << narrow_utf8(c.line);
}

TAVRIL_CASE(build_command_line)
{
    build_child_command_line(argv[0]);
    printf("%s", narrow_utf8(child_command_line).c_str());
}

TEST(ChildCommandLine, TheApplicationsPathQuotedThenTheCallersLineAsWritten)
{
    // The case's own element 0 is a bare name, the rest is whatever came
    // after it, blanks, quotes and backslashes as they were.
    std::wstring self = this_executable_path();
    const std::wstring tail = L" --tavril-case build_command_line \"C:\\app dir\\app.exe\"   plain \"a b\" \"\" "
                              L"x\\\"y \"tail\\\\\"\t\"x\"\" --evil \"\"y\" ^% \"open";
    ProcessResult r = run_process(self, L"renamed" + tail);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(widen_utf8(r.out), L"\"C:\\app dir\\app.exe\"" + tail);
}

// Starts with element 0 "x" and a tail of argv[1] blanks, so that the line
// for an application path of argv[0] characters has the length asked for.
TAVRIL_CASE(command_line_of_length)
{
    std::wstring application = L"C:\\" + std::wstring(wcstoul(argv[0], nullptr, 10) - 3, L'a');
    build_child_command_line(application.c_str());
    printf("%zu", wcslen(child_command_line));
}

TEST(ChildCommandLine, ALineTheSystemCannotTakeEndsTheLauncherSayingByHowMuch)
{
    std::wstring self = this_executable_path();
    const std::wstring head = L"x --tavril-case command_line_of_length 4000 ";
    // The application's line: its path quoted (4,002) and the rest.
    auto line_for = [&](size_t length) {
        return head + std::wstring(length - 4002 - (head.size() - 1), L' ');
    };
    ProcessResult fits = run_process(self, line_for(32766));
    EXPECT_EQ(fits.exit_code, 0u) << fits.err;
    EXPECT_EQ(fits.out, "32766");
    for (size_t length : {size_t(32767), size_t(32800)}) {
        ProcessResult r = run_process(self, line_for(length));
        EXPECT_EQ(r.exit_code, 1u) << length;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error, the application's command line would be " + std::to_string(length) +
                             " characters long, " + std::to_string(length - 32766) +
                             " more than the system's limit of 32766 (32767 with the terminator).\r\n");
    }
}

TEST(ConsoleControlHandler, TerminatesAChildThatOutlastsTheGraceAsInterrupted)
{
    // Ctrl+C and Ctrl+Break from the console, and the close of the console
    // itself (whose shorter grace ends before the system ends the launcher).
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        PROCESS_INFORMATION child = start_probe(L"--probe-sleep=60000 --probe-exit=9");
        child_handle_slot = child.hProcess;
        // Handled: the launcher goes on to return the child's code.
        EXPECT_TRUE(console_control_handler(event)) << event;
        // The handler leaves the handle in the slot: only the main thread closes it.
        EXPECT_EQ(child_handle_slot, child.hProcess) << event;
        child_handle_slot = nullptr;
        EXPECT_EQ(exit_code_of(child.hProcess), 0xC000013Au) << event;
        CloseHandle(child.hProcess);
    }
}

TEST(ConsoleControlHandler, LetsAChildThatEndsInTimeEndItsOwnWay)
{
    PROCESS_INFORMATION child = start_probe(L"--probe-sleep=300 --probe-exit=7");
    child_handle_slot = child.hProcess;
    EXPECT_TRUE(console_control_handler(CTRL_BREAK_EVENT));
    child_handle_slot = nullptr;
    EXPECT_EQ(exit_code_of(child.hProcess), 7u);
    CloseHandle(child.hProcess);
}

TEST(ConsoleControlHandler, TheConsoleClosingGivesOneSecondLessThanCtrlC)
{
    // A child that ends 4.5 s after the event: within Ctrl+C's 5 s, past the
    // 4 s a closing console gives before the system ends the launcher at 5.
    // Timed so that only a wrong grace fails: for Ctrl+C from when the child
    // is seen running (its 4.5 s began before), for the close from before it
    // starts (its 4.5 s begin after).
    struct Case {
        DWORD event;
        bool seen_running;
        DWORD code;
    } cases[] = {
        {CTRL_C_EVENT, true, 9},
        {CTRL_CLOSE_EVENT, false, 0xC000013A},
    };
    for (const Case& c : cases) {
        std::wstring pid_file = make_scratch_directory(L"grace") + L"\\probe.pid";
        PROCESS_INFORMATION child = start_probe(L"\"--probe-pid-file=" + pid_file + L"\" --probe-sleep=4500 --probe-exit=9");
        if (c.seen_running)
            ASSERT_NE(wait_for_pid_file(pid_file), 0u);
        child_handle_slot = child.hProcess;
        EXPECT_TRUE(console_control_handler(c.event)) << c.event;
        child_handle_slot = nullptr;
        EXPECT_EQ(exit_code_of(child.hProcess), c.code) << c.event;
        CloseHandle(child.hProcess);
    }
}

TEST(ConsoleControlHandler, LeavesTheChildAloneForOtherEventsAndWithoutChild)
{
    PROCESS_INFORMATION child = start_probe(L"--probe-sleep=60000");
    for (DWORD type : {3u, 4u, 7u, 100u}) {
        child_handle_slot = child.hProcess;
        EXPECT_FALSE(console_control_handler(type)) << type;
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << type;
        EXPECT_EQ(child_handle_slot, child.hProcess) << type;
    }
    child_handle_slot = nullptr;
    EXPECT_FALSE(console_control_handler(CTRL_C_EVENT));
    EXPECT_EQ(child_handle_slot, nullptr);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hProcess);
}

namespace {

DWORD WINAPI deliver_close_event(void*)
{
    while (child_handle_slot == nullptr)
        Sleep(1);
    return console_control_handler(CTRL_CLOSE_EVENT);
}

}  // namespace

// Runs launch_child on the probe, with a control event handled on another
// thread while the main thread waits; prints the exit code launch_child
// returned after the probe's own report.
TAVRIL_CASE(launch_with_event)
{
    HANDLE thread = CreateThread(nullptr, 0, deliver_close_event, nullptr, 0, nullptr);
    uint32_t code = launch_child(probe_path().c_str());
    WaitForSingleObject(thread, INFINITE);
    DWORD handler_result = 1;
    GetExitCodeThread(thread, &handler_result);
    printf("launch_child=%lu\nhandler=%lu\n", static_cast<unsigned long>(code), handler_result);
}

TAVRIL_CASE(launch)
{
    uint32_t code = launch_child(argc > 0 && wcscmp(argv[0], L"--missing") == 0
                                     ? L"Z:\\no\\such\\child.exe"
                                     : probe_path().c_str());
    printf("launch_child=%lu\n", static_cast<unsigned long>(code));
}

TEST(LaunchChild, MainThreadReadsTheExitCodeAfterTheHandlerTerminatedTheChild)
{
    ProcessResult r = run_case("launch_with_event", L"--probe-sleep=60000 --probe-exit=9");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto report = parse_probe_report(r.out);
    EXPECT_EQ(report["argv0"], narrow_utf8(probe_path()));
    EXPECT_EQ(report["launch_child"], "3221225786");   // 0xC000013A
    EXPECT_EQ(report["handler"], "1");
}

TEST(LaunchChild, PassesAllBitsOfTheExitCodeAndTheStandardHandles)
{
    ProcessResult r = run_case("launch", L"--probe-exit=3221225477 \"two words\"");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto report = parse_probe_report(r.out);
    EXPECT_EQ(report["launch_child"], "3221225477");
    EXPECT_EQ(report["argv0"], narrow_utf8(probe_path()));
    EXPECT_EQ(report["argv4"], "two words");
}

TEST(LaunchChild, ReportsAChildThatCannotStartWithStatusTwo)
{
    ProcessResult r = run_case("launch", L"--missing");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    expect_os_error_line(r.err, "Error, couldn't launch child");
}

TEST(LaunchChild, AKilledLauncherTakesItsChildAlongButNotTheChildsOwnChildren)
{
    std::wstring dir = make_scratch_directory(L"job");
    std::wstring child_pid = dir + L"\\child.pid", grandchild_pid = dir + L"\\grandchild.pid";
    StartedProcess launcher = start_case("launch", L"--probe-sleep=60000 \"--probe-pid-file=" + child_pid +
                                                       L"\" \"--probe-spawn-sleeper=" + grandchild_pid + L"\"");
    DWORD child_id = wait_for_pid_file(child_pid);
    DWORD grandchild_id = wait_for_pid_file(grandchild_pid);
    ASSERT_NE(child_id, 0u);
    ASSERT_NE(grandchild_id, 0u);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id);
    HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild_id);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(grandchild, nullptr);

    // As Task Manager or a CI timeout ends a launcher: no chance to clean up.
    TerminateProcess(static_cast<HANDLE>(launcher.process), 1);
    wait_process(launcher);
    EXPECT_EQ(WaitForSingleObject(child, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the application outlived its launcher";
    EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the application's own child was bound to the launcher's job";
    TerminateProcess(child, 1);
    TerminateProcess(grandchild, 1);
    CloseHandle(child);
    CloseHandle(grandchild);
}

// Starts the probe in a kill-on-close job and tells how it joined, whether
// it was in the job the moment its creation returned, and the launcher's
// shutdown level once launch_child has set it.
TAVRIL_CASE(start_in_job)
{
    HANDLE job = make_kill_on_close_job();
    build_child_command_line(probe_path().c_str());
    PROCESS_INFORMATION process;
    ChildJoin join = start_child(probe_path().c_str(), job, process);
    BOOL in_job = FALSE;
    IsProcessInJob(process.hProcess, job, &in_job);
    TerminateProcess(process.hProcess, 0);
    printf("join=%d\nin_job=%d\n", static_cast<int>(join), in_job ? 1 : 0);
}

TEST(LaunchChild, TheChildIsInTheJobFromItsCreation)
{
    ProcessResult r = run_case("start_in_job");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto report = parse_probe_report(r.out);
    EXPECT_EQ(report["in_job"], "1");
    // Where the system has the job list, the child never runs outside the
    // job; the fallback of joining after the start is for systems without it.
    EXPECT_EQ(report["join"], std::to_string(CHILD_JOINED_AT_CREATION)) << "joined only after it started";
}

TAVRIL_CASE(shutdown_level)
{
    launch_child(probe_path().c_str());
    DWORD level = 0, flags = 0;
    GetProcessShutdownParameters(&level, &flags);
    printf("level=%lu\n", static_cast<unsigned long>(level));
}

TEST(LaunchChild, TheLauncherAsksToEndAfterItsApplicationAtLogoff)
{
    ProcessResult r = run_case("shutdown_level");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto report = parse_probe_report(r.out);
    // The application keeps the default level, which the system ends first.
    EXPECT_LT(std::stoul(report["level"]), 0x280ul);
}
