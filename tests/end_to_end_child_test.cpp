// What the application started by a launcher receives: its arguments, its
// environment, its standard handles, and how its exit code comes back.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/end_to_end_support.h"

namespace {

const std::wstring basic_exe = launcher_exe(L"e2e_basic.exe");

// options is a copy, so the directory filled in here does not reach the caller's; one that the
// caller has set is kept.
LauncherRun run_in_scratch(const std::wstring& exe, const std::wstring& typed_name, const std::wstring& arguments,
                           ProcessOptions options = ProcessOptions())
{
    if (options.current_directory.empty())
        options.current_directory = make_scratch_directory(L"e2e-child");
    return run_launcher(exe, typed_name, arguments, options);
}

// Overwrites a file left at path. A failed copy is recorded but does not stop the test, which goes
// on to run the path it gets back.
std::wstring copy_launcher_to(const std::wstring& path)
{
    EXPECT_TRUE(CopyFileW(basic_exe.c_str(), path.c_str(), FALSE)) << narrow_utf8(path);
    return path;
}

}  // namespace

TEST(EndToEndChild, ArgumentsReachTheChildExactly)
{
    // Raw command line tails as a caller types them, and what they split to.
    struct Case {
        const wchar_t* tail;
        std::vector<std::string> arguments;
    } cases[] = {
        {L"a \"b c\" \"\" d", {"a", "b c", "", "d"}},
        {L"\"\" \"\"", {"", ""}},
        {L"\"tab\there\" \"line\nfeed\" \"vertical\vtab\"", {"tab\there", "line\nfeed", "vertical\vtab"}},
        {L"\"say \\\"hi\\\"\" x\\\"y", {"say \"hi\"", "x\"y"}},
        {L"\"trailing\\\\\" C:\\dir\\ \"C:\\dir with blank\\\\\"", {"trailing\\", "C:\\dir\\", "C:\\dir with blank\\"}},
        {L"a\\\\\\\"b \"c\\\\\\\\\\\"d e\"", {"a\\\"b", "c\\\\\"d e"}},
        {L"\u00e9t\u00e9 \"\u65e5\u672c \u8a9e\" \U0001F600", {"\u00e9t\u00e9", "\u65e5\u672c \u8a9e", "\U0001F600"}},
    };
    for (const Case& c : cases) {
        // The tail goes in raw, without any quoting by the test; the expected list leaves out the
        // program name.
        LauncherRun run = run_in_scratch(basic_exe, L"e2e_basic", c.tail);
        ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
        EXPECT_EQ(probe_arguments(run.report), c.arguments) << narrow_utf8(c.tail);
    }
}

TEST(EndToEndChild, CommandLineIsTheCallersWithTheApplicationsPathFirst)
{
    LauncherRun run = run_in_scratch(basic_exe, L"e2e_basic", L"a   \"b c\" \"\"  d\\");
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(run.report["argv0"], run.report["module"]);
    EXPECT_EQ(run.report["command_line"], "\"" + run.report["module"] + "\" a   \"b c\" \"\"  d\\");
}

TEST(EndToEndChild, TheApplicationSplitsTheLineAsIfStartedDirectly)
{
    // Raw tails after element 0, as callers write them: started directly and
    // through a console launcher, the tool must see the same arguments by
    // the shell's rule and by its C runtime's, whose readings of "" differ.
    const std::wstring direct = this_executable_directory() + L"\\tavril_probe_console.exe";
    const std::wstring launcher = launcher_exe(L"e2e_console.exe");
    struct Case {
        bool quoted_name;   // element 0 in quotes
        const wchar_t* tail;
    } cases[] = {
        {false, L" \"x\"\" --evil \"\"y\""},
        {false, L" \"a\"\"b\" c"},
        {false, L" \"a\"\"\"b\" \"\"\"\""},
        {false, L" a\\\\\"b c\\\"d \"e\\\\\" f\\"},
        {false, L" \"C:\\dir with blank\\\" next"},
        {false, L"\tone\ttwo \t\"three\tfour\""},
        {false, L" \"\" \"\"  \"\""},
        {false, L" ^\"^^\" %PATH% \"100%\" ^&"},
        {false, L" \"unterminated to the end"},
        {false, L" \"ends \\\"in quote"},
        {false, L" \u00e9t\u00e9 \"\u65e5\u672c \u8a9e\" \U0001F600"},
        {false, L""},
        {true, L"x \"y z\""},              // the next argument right after its quote
        {true, L" \"\"\"a\"\"\" \"\"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.tail));
        std::wstring tool = c.quoted_name ? L"\"tool\"" : L"tool";
        std::wstring name = c.quoted_name ? L"\"e2e_console\"" : L"e2e_console";
        ProcessResult alone = run_process(direct, tool + c.tail);
        ProcessOptions options;
        options.current_directory = make_scratch_directory(L"e2e-split");
        ProcessResult through = run_process(launcher, name + c.tail, options);
        ASSERT_EQ(alone.exit_code, 0u) << alone.err;
        ASSERT_EQ(through.exit_code, 0u) << through.err;
        auto seen_alone = parse_probe_report(alone.out), seen = parse_probe_report(through.out);
        EXPECT_EQ(probe_arguments(seen), probe_arguments(seen_alone));
        EXPECT_EQ(probe_arguments(seen, "crt_"), probe_arguments(seen_alone, "crt_"));
        EXPECT_EQ(seen["command_line"], "\"" + seen["module"] + "\"" + narrow_utf8(c.tail));
    }
    // Both splits of the first case, as the caller meant them: one argument.
    ProcessResult r = run_process(direct, L"tool \"x\"\" --evil \"\"y\"");
    auto report = parse_probe_report(r.out);
    EXPECT_EQ(probe_arguments(report, "crt_"), std::vector<std::string>{"x\" --evil \"y"});
}

TEST(EndToEndChild, ALineTheSystemCannotTakeStopsBeforeAnythingIsWritten)
{
    // The probe's path in the scratch folder's "unpacked", quoted, and the
    // caller's line after element 0: up to the system's 32,766 characters.
    const std::wstring scratch = make_scratch_directory(L"e2e-long-line");
    const size_t application = scratch.size() + wcslen(L"\\unpacked\\probe.exe") + 2;
    ProcessOptions options;
    options.current_directory = scratch;
    for (size_t length : {size_t(32767), size_t(32766)}) {
        SCOPED_TRACE(length);
        std::wstring tail = L" " + std::wstring(length - application - 1, L'x');
        ProcessResult r = run_process(basic_exe, L"e2e_basic" + tail, options);
        if (length == 32767) {
            EXPECT_EQ(r.exit_code, 1u);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error, the application's command line would be 32767 characters long, 1 more than "
                             "the system's limit of 32766 (32767 with the terminator).\r\n");
            EXPECT_TRUE(top_level_entries(scratch).empty()) << narrow_utf8(top_level_entries(scratch)[0]);
        } else {
            ASSERT_EQ(r.exit_code, 0u) << r.err;
            auto report = parse_probe_report(r.out);
            EXPECT_EQ(report["module"], narrow_utf8(scratch + L"\\unpacked\\probe.exe"));
            EXPECT_EQ(report["command_line"].size(), 32766u);
            EXPECT_EQ(report["argv1"], narrow_utf8(tail.substr(1)));
        }
    }
}

TEST(EndToEndChild, LauncherInAFolderWithABlank)
{
    std::wstring scratch = make_scratch_directory(L"e2e-blank");
    std::wstring folder = scratch + L"\\with blank";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring exe = copy_launcher_to(folder + L"\\my launcher.exe");
    ProcessOptions options;
    options.current_directory = folder;
    // Typed relative and without extension, as from a prompt in its folder.
    LauncherRun run = run_launcher(exe, L"\"my launcher\"", L"x", options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    EXPECT_EQ(run.report["argv0"], run.report["module"]);
    EXPECT_EQ(run.report["command_line"], "\"" + run.report["module"] + "\" x");
    EXPECT_EQ(run.report["env:TAVRIL_ORIGINAL_ARGV0"], "my launcher");
    EXPECT_EQ(run.report["env:TAVRIL_ONEFILE_DIRECTORY"], narrow_utf8(folder));
    // The child runs in the launcher's current directory, not the target's.
    EXPECT_EQ(run.report["cwd"], narrow_utf8(folder));
}

// Needs the right to create files in the root of drive C. The process id in the name keeps test
// runs at the same time apart.
TEST(EndToEndChild, LauncherInADriveRootNamesTheDriveAlone)
{
    std::wstring exe = copy_launcher_to(L"C:\\tavril-root-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    LauncherRun run = run_in_scratch(exe, exe, L"");
    // Removed before the first assertion, which would otherwise leave the file in the root when it
    // fails.
    DeleteFileW(exe.c_str());
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    // No backslash follows the drive, just as other folders are given without one at their end.
    EXPECT_EQ(run.report["env:TAVRIL_ONEFILE_DIRECTORY"], "C:");
    EXPECT_EQ(run.report["env:TAVRIL_ORIGINAL_ARGV0"], narrow_utf8(exe));
}

// The inherited 12345 must be replaced by the process id that the child itself finds for its
// parent.
TEST(EndToEndChild, ParentIsTheLauncherEvenWhenOneWasInherited)
{
    ProcessOptions options;
    options.environment[L"TAVRIL_ONEFILE_PARENT"] = L"12345";
    LauncherRun run = run_in_scratch(basic_exe, L"e2e_basic", L"", options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    // Two empty values would pass the comparison below, so the child must first have reported a
    // parent.
    ASSERT_FALSE(run.report["parent_pid"].empty());
    EXPECT_NE(run.report["parent_pid"], "0");
    EXPECT_EQ(run.report["env:TAVRIL_ONEFILE_PARENT"], run.report["parent_pid"]);
    EXPECT_EQ(run.report["env:TAVRIL_ONEFILE_DIRECTORY"], narrow_utf8(this_executable_directory()));
}

// The launcher inherits all three values, yet its child must see none of them, and the target
// folder must not depend on them.
TEST(EndToEndChild, StandardTemplateDropsInheritedTimeAndRandomValues)
{
    ProcessOptions options;
    options.environment[L"TAVRIL_ONEFILE_START"] = L"131000000000000000";
    options.environment[L"TAVRIL_ONEFILE_TIME_US"] = L"005000";
    options.environment[L"TAVRIL_ONEFILE_RANDOM"] = L"AAAAAAAAAAA";
    std::wstring exe = launcher_exe(L"e2e_standard.exe");
    LauncherRun run = run_in_scratch(exe, L"e2e_standard", L"", options);
    ASSERT_EQ(run.result.exit_code, 0u) << run.result.err;
    // Counts the entries instead of reading them, since a variable that is set but empty would
    // also be wrong here.
    for (const char* name : {"env:TAVRIL_ONEFILE_START", "env:TAVRIL_ONEFILE_TIME_US", "env:TAVRIL_ONEFILE_RANDOM"})
        EXPECT_EQ(run.report.count(name), 0u) << name;
    wchar_t local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    EXPECT_EQ(run.report["module"],
              narrow_utf8(std::wstring(local) + L"\\Tavril Tests\\Tavril E2E Standard\\1.0.0.0\\probe.exe"));
}

// The last three codes lie above 2147483647, so they come back intact only if no step on the way
// narrows or clamps them as signed numbers.
TEST(EndToEndChild, ExitCodesPassThroughUnchanged)
{
    for (const wchar_t* code : {L"0", L"2", L"3", L"2147483648", L"3221225477", L"4294967295"}) {
        LauncherRun run = run_in_scratch(basic_exe, L"e2e_basic", std::wstring(L"--probe-exit=") + code);
        // unsigned long has 32 bits on Windows, so wcstoul still holds 4294967295, the largest
        // exit code.
        EXPECT_EQ(run.result.exit_code, wcstoul(code, nullptr, 10)) << narrow_utf8(code);
        // Only the child wrote: its report on the redirected output, nothing else.
        EXPECT_EQ(run.report["argv1"], "--probe-exit=" + narrow_utf8(code));
        // Even a code other than 0 is the child's own result, about which the launcher must print
        // no error.
        EXPECT_EQ(run.result.err, "");
    }
}
