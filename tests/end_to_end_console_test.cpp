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
        EXPECT_EQ(run.report["argv0"], run.report["module"]);
        // The tool's own two streams, and nothing of the launcher's.
        EXPECT_EQ(run.result.err, "to-stderr\n");
    }
}

TEST(EndToEndConsole, LauncherErrorsGoWhereTheToolsOutputGoes)
{
    LauncherRun run = run_in_scratch(launcher_exe(L"e2e_console_bad_template.exe"), L"");
    EXPECT_EQ(run.result.exit_code, 2u);
    EXPECT_EQ(run.result.err,
              "Error, target template '{NO_SUCH_KEY}\\unpacked', position 1: '{' opens no known key.\r\n");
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

// A lock file that another program holds through a read handle: the next
// start says, on its standard error, what it waits for, and waits on; once
// the lock is let go it unpacks and runs the tool. Its standard error is a
// pipe read here, so that the line is seen while the launcher waits.
TEST(EndToEndConsole, AStartWaitingForAHeldLockSaysSoAndWaitsOn)
{
    const std::wstring scratch = make_scratch_directory(L"e2e-console-lock");
    const std::wstring lock = scratch + L"\\unpacked.tavril-lock";
    HANDLE held = CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED byte_0 = {};
    ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &byte_0));

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul;
    startup.hStdError = write_end;
    std::wstring line = L"tool";
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(console_exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, scratch.c_str(),
                               &startup, &process));
    CloseHandle(write_end);
    CloseHandle(nul);
    CloseHandle(process.hThread);

    // The launcher's first line, however the pipe cuts it. A launcher that
    // never says it would wait for ever: given up after a minute.
    std::string said;
    char chunk[512];
    DWORD got = 0, available = 0;
    for (int polls = 0; said.find('\n') == std::string::npos && polls < 1200; ++polls) {
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr))
            break;
        if (available == 0) {
            Sleep(50);
            continue;
        }
        if (!ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) || got == 0)
            break;
        said.append(chunk, got);
    }
    // Still waiting: nothing unpacked, the launcher still there.
    EXPECT_EQ(GetFileAttributesW((scratch + L"\\unpacked").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(held);
    while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0)
        said.append(chunk, got);
    CloseHandle(read_end);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u) << said;
    EXPECT_EQ(said, "Waiting for another start to finish unpacking; it holds '" + narrow_utf8(lock) + "'.\r\n");
    EXPECT_EQ(read_file(scratch + L"\\unpacked\\data.txt"), "tool data");
}
