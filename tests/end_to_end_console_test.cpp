// A command-line tool carried by a launcher: the launcher is a console
// program too, hands the tool its arguments and standard handles, returns all
// 32 bits of its code, writes its own errors where the tool's go, and on
// Ctrl+C or Ctrl+Break returns the code the tool ended with.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/end_to_end_support.h"

namespace {

const std::wstring console_exe = launcher_exe(L"e2e_console.exe");

uint16_t subsystem_of(const std::wstring& exe)
{
    std::string image = read_file(exe);
    if (image.size() < 0x40)
        return 0;
    uint32_t pe = *reinterpret_cast<const uint32_t*>(image.data() + 0x3C);
    // The optional header follows the 4-byte signature and the 20-byte file
    // header; the subsystem is its field at 68.
    if (image.size() < pe + 24 + 70)
        return 0;
    return *reinterpret_cast<const uint16_t*>(image.data() + pe + 24 + 68);
}

LauncherRun run_in_scratch(const std::wstring& exe, const std::wstring& arguments,
                           ProcessOptions options = ProcessOptions())
{
    options.current_directory = make_scratch_directory(L"e2e-console");
    return run_launcher(exe, L"tool", arguments, options);
}


// Delivers a console control event to one process as the console does: a
// thread started in it at the system's control routine, which runs the
// process's handlers and, when none handles the event, ends the process.
// (Wine's console cannot send the events here.)
bool deliver_control_event(DWORD process_id, DWORD event)
{
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process_id);
    if (routine == nullptr || process == nullptr)
        return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    CloseHandle(process);
    if (thread == nullptr)
        return false;
    CloseHandle(thread);
    return true;
}

}  // namespace

TEST(EndToEndConsole, LauncherSubsystemFollowsTheToolUnlessOverridden)
{
    struct Case {
        const wchar_t* launcher;
        uint16_t subsystem;
    } cases[] = {
        {L"e2e_console.exe", 3},           // a console tool
        {L"e2e_console_windowed.exe", 2},  // --windowed
        {L"e2e_basic.exe", 2},             // a windowed application
        {L"e2e_basic_console.exe", 3},     // --console
    };
    for (const Case& c : cases)
        EXPECT_EQ(subsystem_of(launcher_exe(c.launcher)), c.subsystem) << narrow_utf8(c.launcher);
}

TEST(EndToEndConsole, ToolGetsArgumentsAndHandlesAndItsCodeComesBack)
{
    for (const wchar_t* code : {L"0", L"1", L"2147483648", L"3221225786", L"4294967295"}) {
        LauncherRun run = run_in_scratch(console_exe, std::wstring(L"\"two words\" \"say \\\"hi\\\"\" ") +
                                                          L"--probe-stderr=to-stderr --probe-exit=" + code);
        EXPECT_EQ(run.result.exit_code, wcstoul(code, nullptr, 10)) << narrow_utf8(code);
        EXPECT_EQ(probe_arguments(run.report),
                  (std::vector<std::string>{"two words", "say \"hi\"", "--probe-stderr=to-stderr",
                                            "--probe-exit=" + narrow_utf8(code)}));
        EXPECT_EQ(run.report["argv0"], narrow_utf8(console_exe));
        // The tool's own two streams, and nothing of the launcher's.
        EXPECT_EQ(run.result.err, "to-stderr\n");
    }
}

TEST(EndToEndConsole, LauncherErrorsGoWhereTheToolsOutputGoes)
{
    LauncherRun run = run_in_scratch(launcher_exe(L"e2e_console_bad_template.exe"), L"");
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.err, "Error, target template '{NO_SUCH_KEY}\\unpacked', position 1: '{' opens no known key.\r\n");
    EXPECT_TRUE(run.report.empty());
}

// Ctrl+Break reaches the launcher and the tool, which runs on the launcher's
// console in its process group. A tool that ends on it ends its own way and
// the launcher returns its code, not the interrupted status of its own
// default handling; one that ignores it is ended after the grace, and the
// launcher returns the interrupted status.
TEST(EndToEndConsole, ControlEventEndsTheLauncherWithTheToolsCode)
{
    struct Case {
        const wchar_t* on_ctrl;
        uint32_t code;
    } cases[] = {
        {L"130", 130},
        {L"ignore", 0xC000013A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.on_ctrl));
        std::wstring scratch = make_scratch_directory(L"e2e-console-ctrl");
        std::wstring pid_file = scratch + L"\\tool.pid";
        ProcessOptions options;
        options.current_directory = scratch;
        StartedProcess launcher = start_process(console_exe, L"tool --probe-on-ctrl=" + std::wstring(c.on_ctrl) +
                                                                 L" \"--probe-pid-file=" + pid_file +
                                                                 L"\" --probe-sleep=60000 --probe-exit=9",
                                                options);
        ASSERT_NE(launcher.process, nullptr);
        DWORD tool = wait_for_pid_file(pid_file);
        ASSERT_NE(tool, 0u);
        EXPECT_TRUE(deliver_control_event(GetProcessId(static_cast<HANDLE>(launcher.process)), CTRL_BREAK_EVENT));
        EXPECT_TRUE(deliver_control_event(tool, CTRL_BREAK_EVENT));
        ProcessResult r = wait_process(launcher);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.code);
    }
}

// Closing the console: a tool that does not end on it is ended by the
// launcher before the system's deadline, so nothing outlives the console.
TEST(EndToEndConsole, ClosingTheConsoleEndsAToolThatStaysWithIt)
{
    std::wstring scratch = make_scratch_directory(L"e2e-console-close");
    std::wstring pid_file = scratch + L"\\tool.pid";
    ProcessOptions options;
    options.current_directory = scratch;
    StartedProcess launcher = start_process(
        console_exe, L"tool \"--probe-pid-file=" + pid_file + L"\" --probe-sleep=60000 --probe-exit=9", options);
    ASSERT_NE(launcher.process, nullptr);
    HANDLE tool = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                              wait_for_pid_file(pid_file));
    ASSERT_NE(tool, nullptr);
    // To the launcher alone: the tool acts as one that takes no notice.
    EXPECT_TRUE(deliver_control_event(GetProcessId(static_cast<HANDLE>(launcher.process)), CTRL_CLOSE_EVENT));
    ProcessResult r = wait_process(launcher);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(WaitForSingleObject(tool, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the tool outlived its launcher";
    DWORD code = 0;
    GetExitCodeProcess(tool, &code);
    EXPECT_EQ(code, 0xC000013Au);
    TerminateProcess(tool, 1);
    CloseHandle(tool);
}
