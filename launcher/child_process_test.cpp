// Quoting the child's arguments, building its command line, and the console
// control handler against a real child process (the probe).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher/child_process.h"
#include "tests/probe/probe_report.h"
#include "tests/support/expectations.h"
#include "tests/support/process_runner.h"

namespace {

std::wstring quoted(const std::wstring& argument)
{
    child_command_line[0] = L'\0';
    quote_argument(argument.c_str());
    return child_command_line;
}

// How a child splits the quoted text: as its argument 1, after a program name.
std::wstring split_back(const std::wstring& quoted_text)
{
    std::wstring line = L"child.exe " + quoted_text;
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::wstring result = count == 2 ? parts[1] : L"<split into " + std::to_wstring(count) + L" parts>";
    LocalFree(parts);
    return result;
}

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

TEST(QuoteArgument, WritesWhatTheChildSplitsBackUnchanged)
{
    struct Case {
        const wchar_t* argument;
        const wchar_t* expected;
    } cases[] = {
        {L"plain", L"plain"},
        {L"C:\\path\\to\\file", L"C:\\path\\to\\file"},   // backslashes alone need no quotes
        {L"trailing\\\\", L"trailing\\\\"},
        {L"a b", L"\"a b\""},
        {L"a b\\", L"\"a b\\\\\""},                        // doubled before the closing quote
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},              // two backslashes before a quote: five
        {L"a\\b c", L"\"a\\b c\""},                        // not before a quote: unchanged
        {L"\"", L"\"\\\"\""},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"vertical\vtab", L"\"vertical\vtab\""},
        {L"", L"\"\""},                                    // an empty argument must not vanish
        {L"\u00e9t\u00e9 \u65e5\u672c \U0001F600", L"\"\u00e9t\u00e9 \u65e5\u672c \U0001F600\""},
    };
    for (const Case& c : cases) {
        std::wstring q = quoted(c.argument);
        EXPECT_EQ(q, c.expected) << narrow_utf8(c.argument);
        EXPECT_EQ(split_back(q), c.argument) << narrow_utf8(q);
    }
}

TEST(QuoteArgument, AppendsToWhatIsAlreadyThere)
{
    child_command_line[0] = L'\0';
    quote_argument(L"one");
    quote_argument(L" two");
    EXPECT_STREQ(child_command_line, L"one\" two\"");
}

// Fills the command line with argv[0] units of 'x', then appends argv[1]
// more through quote_argument and prints the final length.
TAVRIL_CASE(fill_command_line)
{
    std::wstring first(wcstoul(argv[0], nullptr, 10), L'x');
    std::wstring second(wcstoul(argv[1], nullptr, 10), L'y');
    child_command_line[0] = L'\0';
    quote_argument(first.c_str());
    quote_argument(second.c_str());
    printf("%zu", wcslen(child_command_line));
}

TEST(QuoteArgument, CommandLineHoldsAtMost32767Units)
{
    expect_case_outcomes("fill_command_line", {
        {L"32766 1", 0, "32767"},
        {L"32765 0", 0, "32767"},   // the empty argument's pair of quotes counts
        {L"32766 2", 3, ""},
        {L"32766 0", 3, ""},
        {L"1 32767", 3, ""},
    });
}

TAVRIL_CASE(build_command_line)
{
    build_child_command_line();
    printf("%s", narrow_utf8(child_command_line).c_str());
}

TEST(BuildChildCommandLine, PutsTheFullPathFirstAndRequotesTheRest)
{
    // The case is started by a bare name, so element 0 must come from the
    // module, not from the command line.
    std::wstring self = this_executable_path();
    std::wstring line = L"renamed --tavril-case build_command_line plain \"a b\" \"\" x\\\"y \"tail\\\\\"";
    ProcessResult r = run_process(self, line);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::wstring first = self.find(L' ') == std::wstring::npos ? self : L"\"" + self + L"\"";
    EXPECT_EQ(widen_utf8(r.out),
              first + L" --tavril-case build_command_line plain \"a b\" \"\" \"x\\\"y\" tail\\");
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
    EXPECT_EQ(report["argv0"], narrow_utf8(this_executable_path()));
    EXPECT_EQ(report["launch_child"], "3221225786");   // 0xC000013A
    EXPECT_EQ(report["handler"], "1");
}

TEST(LaunchChild, PassesAllBitsOfTheExitCodeAndTheStandardHandles)
{
    ProcessResult r = run_case("launch", L"--probe-exit=3221225477 \"two words\"");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    auto report = parse_probe_report(r.out);
    EXPECT_EQ(report["launch_child"], "3221225477");
    EXPECT_EQ(report["argv0"], narrow_utf8(this_executable_path()));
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
    build_child_command_line();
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
