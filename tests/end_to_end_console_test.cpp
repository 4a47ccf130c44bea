// A command-line tool carried by a launcher: the launcher is a console
// program too, hands the tool its arguments and standard handles, returns all
// 32 bits of its code and writes its own errors where the tool's go.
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
    EXPECT_EQ(run.result.exit_code, 3u);
    EXPECT_EQ(run.result.err, "Error, couldn't runtime expand spec '{NO_SUCH_KEY}\\unpacked'.\r\n");
    EXPECT_TRUE(run.report.empty());
}
