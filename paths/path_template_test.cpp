// Path template expansion. Built with company "Veldora Technologies", product
// "VELDORA PRO DAVOZ" and version "2.0.3.0". Expansions that end the process,
// or need a different environment, run in a child process; the others run
// here with the four published variables cleared and restored afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paths/path_template.h"
#include "state/build_constants.h"
#include "tests/support/process_runner.h"

// Checks each expansion from three sides: the returned flag, the text left in the buffer and the
// units behind the buffer's end. The in-process tests are tables of cases run through expand(),
// with expected folders, paths and process ids taken from the system at run time, since they
// differ from machine to machine. Because some keys publish their value in the environment, one
// expansion can change the next, so the fixture empties these variables before each test body.
// Expansions expected to end the process go through run_case() to the child-side "expand" case,
// which prints its result only if the expansion returns.
static const wchar_t* const PUBLISHED[] = {
    L"TAVRIL_ONEFILE_START",
    L"TAVRIL_ONEFILE_TIME_US",
    L"TAVRIL_ONEFILE_RANDOM",
    L"TAVRIL_ONEFILE_PARENT",
};

// Gives nullopt for a variable that is absent and for one that is empty, as both make the call
// return 0. Callers that need to tell the two apart cannot use it.
static std::optional<std::wstring> read_variable(const wchar_t* name)
{
    // 32768 units hold the longest value Windows allows, 32767 characters, with its terminator. A
    // return of that size or more would mean the buffer was too small and its content not usable.
    std::vector<wchar_t> value(32768);
    DWORD n = GetEnvironmentVariableW(name, value.data(), 32768);
    if (n == 0 || n >= 32768)
        return std::nullopt;
    return std::wstring(value.data(), n);
}

// Takes off every final backslash, not just one, so the root "C:\" becomes "C:" and a text of
// backslashes alone becomes empty. The expected folder texts need the same trim that the folder
// keys apply.
static std::wstring without_trailing_backslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Asks the shell directly, so the expected folder does not come from the code under test. A failed
// call is reported but does not stop the test, as EXPECT_EQ carries on.
static std::wstring folder(int csidl)
{
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return without_trailing_backslashes(path);
}

static const std::wstring& own_pid()
{
    static const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    return pid;
}

// What one expansion left behind. The text is kept on failure too, because the part written before
// the failing key or literal is itself checked.
struct Expansion {
    bool ok;
    std::wstring text;
    // False when a unit past the terminator's last possible place was changed, even if ok and text
    // are as expected.
    bool guard_intact;
};

// A non-zero filler: a buffer filled with zeros would look terminated even where the expansion
// wrote no terminator.
static const wchar_t GUARD = 0xABCD;

// Expands into a buffer of exactly capacity + 1 units followed by guard units.
static Expansion expand(const std::wstring& path_template, size_t capacity = 4096)
{
    std::vector<wchar_t> buffer(capacity + 1 + 8, GUARD);
    Expansion e;
    e.ok = expand_path_template(buffer.data(), path_template.c_str(), capacity);
    // Reads up to the first zero unit. The buffer starts without one, so this relies on the
    // expansion ending its output with a terminator on failure as well, and at capacity 0.
    e.text = buffer.data();
    e.guard_intact = true;
    // Index capacity is the last unit the expansion may write, kept for the terminator; the guard
    // starts one further. With capacity 5, units 0 to 5 are its own and 6 to 13 must stay as they
    // were.
    for (size_t i = capacity + 1; i < buffer.size(); ++i)
        e.guard_intact = e.guard_intact && buffer[i] == GUARD;
    return e;
}

// Clears the published variables for each test and puts back what was there.
class PathTemplate : public testing::Test {
protected:
    void SetUp() override
    {
        for (const wchar_t* name : PUBLISHED) {
            // Saved before it is cleared, and in the order of PUBLISHED, because TearDown matches
            // values to names by index alone.
            saved_.push_back(read_variable(name));
            SetEnvironmentVariableW(name, nullptr);
        }
    }
    void TearDown() override
    {
        // A null value deletes the variable, so one that was absent is absent again. One that was
        // empty before the test also ends up absent, since read_variable() does not keep the
        // difference.
        for (size_t i = 0; i < saved_.size(); ++i)
            SetEnvironmentVariableW(PUBLISHED[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    std::vector<std::optional<std::wstring>> saved_;
};

// An unknown key fails and keeps the text before it, while a key still open at the end is dropped
// and the expansion succeeds. A '{' inside a key starts the key afresh: "{AB{PID}" gives just the
// process id, and "AB" is lost.
TEST_F(PathTemplate, KeysAndTheTemplateGrammar)
{
    const std::wstring long_name(1023, L'K');
    struct Case {
        std::wstring path_template;
        bool ok;
        std::wstring text;
    } cases[] = {
        {L"", true, L""},
        {L"plain\\text", true, L"plain\\text"},
        {L"{COMPANY}|{PRODUCT}|{VERSION}", true, L"Veldora Technologies|VELDORA PRO DAVOZ|2.0.3.0"},
        {L"{company}|{Product}|{file_version}|{Product_Version}", true,
         L"Veldora Technologies|VELDORA PRO DAVOZ|2.0.3.0|2.0.3.0"},
        {L"<{PID}>", true, L"<" + own_pid() + L">"},
        {L"a{}b", false, L"a"},
        {L"pre{USER}post", false, L"pre"},
        {L"pre{COMPANY }", false, L"pre"},
        {L"abc{PID", true, L"abc"},
        {L"{AB{PID}", true, own_pid()},
        {L"{", true, L""},
        // A '}' outside a key is a literal character.
        {L"a}b{VERSION}}", true, L"a}b2.0.3.0}"},
        // Names of the key buffer's full length and beyond are not keys.
        {L"x{" + long_name + L"}", false, L"x"},
        {L"x{" + long_name + L"KKK}", false, L"x"},
        {L"x{" + long_name + L"KKK", true, L"x"},
        {L"x{" + long_name + L"KKK{VERSION}", true, L"x2.0.3.0"},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters so that the cases with names of over a thousand letters do not
        // flood a failure message.
        SCOPED_TRACE(narrow_utf8(c.path_template.substr(0, 60)));
        Expansion e = expand(c.path_template);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.text, c.text);
    }
}

// A literal that does not fit returns false with the fitting part written, so it can be tested
// here; a value that does not fit ends the process and is left to the child-process test.
// "ab{VERSION}c" needs exactly 2 + 7 + 1 = 10 characters.
TEST_F(PathTemplate, CapacityCountsCharactersWithoutTheTerminator)
{
    struct Case {
        const wchar_t* path_template;
        size_t capacity;
        bool ok;
        const wchar_t* text;
    } cases[] = {
        {L"abcdef", 6, true, L"abcdef"},
        {L"abcdef", 5, false, L"abcde"},
        {L"x", 0, false, L""},
        {L"", 0, true, L""},
        {L"{VERSION}", 7, true, L"2.0.3.0"},
        {L"{VERSION}!", 7, false, L"2.0.3.0"},
        {L"ab{VERSION}c", 10, true, L"ab2.0.3.0c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path_template) + " capacity " + std::to_string(c.capacity));
        Expansion e = expand(c.path_template, c.capacity);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.text, c.text);
        EXPECT_TRUE(e.guard_intact);
    }
}

TEST_F(PathTemplate, FolderKeysLeaveNoTrailingBackslash)
{
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring temp_path = temp;  // ends in a backslash
    ASSERT_EQ(temp_path.back(), L'\\');
    const std::wstring home = folder(CSIDL_PROFILE);
    const std::wstring cache = folder(CSIDL_LOCAL_APPDATA);
    const std::wstring program_data = folder(CSIDL_COMMON_APPDATA);
    const size_t prefix = 2;  // "x\"
    struct Case {
        std::wstring path_template;
        size_t capacity;
        std::wstring text;
    } cases[] = {
        {L"{TEMP}", 4096, without_trailing_backslashes(temp_path)},
        {L"{temp}\\a", 4096, without_trailing_backslashes(temp_path) + L"\\a"},
        {L"{HOME}", 4096, home},
        {L"{Cache_Dir}", 4096, cache},
        {L"{CACHE_DIR}\\{HOME}", 4096, cache + L"\\" + home},
        // Each folder key its own folder, however often they are asked.
        {L"{program_data}\\{HOME}\\{PROGRAM_DATA}", 4096, program_data + L"\\" + home + L"\\" + program_data},
        // The temporary path as it is inserted, without its backslash, fits
        // exactly (one character less fails: see the failures below).
        {L"x\\{TEMP}", prefix + temp_path.size() - 1, L"x\\" + without_trailing_backslashes(temp_path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path_template) + " capacity " + std::to_string(c.capacity));
        Expansion e = expand(c.path_template, c.capacity);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, c.text);
        EXPECT_TRUE(e.guard_intact);
    }
}

// Takes its template from target_template() instead of writing one here, so a change to that
// template, or to the company, product or version, must be carried over to the expected text.
TEST_F(PathTemplate, BuildTemplateNamesTheVersionFolderOfTheProduct)
{
    Expansion e = expand(target_template());
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, folder(CSIDL_LOCAL_APPDATA) + L"\\Veldora Technologies\\VELDORA PRO DAVOZ\\2.0.3.0");
}

TEST_F(PathTemplate, ProgramKeysDescribeTheRunningExecutable)
{
    const std::wstring path = this_executable_path();
    ASSERT_GT(path.size(), 4u);
    ASSERT_EQ(_wcsicmp(path.c_str() + path.size() - 4, L".exe"), 0);
    const std::wstring base = path.substr(0, path.size() - 4);
    const std::wstring directory = path.substr(0, path.rfind(L'\\'));
    struct Case {
        std::wstring path_template;
        size_t capacity;
        std::wstring text;
    } cases[] = {
        {L"{PROGRAM}", 4096, path},
        {L"{program_base}", 4096, base},
        {L"{PROGRAM_DIR}", 4096, directory},
        // The inner expansion starts at the cursor: what precedes it stays, and
        // what follows lands after the shortened value.
        {L"a\\b{PROGRAM_DIR}|{PROGRAM_BASE}.x", 4096, L"a\\b" + directory + L"|" + base + L".x"},
        // Exactly the room left.
        {L"{PROGRAM}", path.size(), path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path_template));
        Expansion e = expand(c.path_template, c.capacity);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, c.text);
        EXPECT_TRUE(e.guard_intact);
    }
}

// Needs no fixture, as both functions work on the given text alone. ".exe" is just long enough to
// be cut to nothing, "exe" is too short to be looked at, and "C:\app.Exe" cut at its backslash
// leaves "C:" without the root's backslash.
TEST(ProgramPath, ExeExtensionAndLastComponent)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* without_exe;
        const wchar_t* directory;
    } cases[] = {
        {L"C:\\apps\\APP.EXE", L"C:\\apps\\APP", L"C:\\apps"},
        {L"C:\\apps\\app.com", L"C:\\apps\\app.com", L"C:\\apps"},
        {L"C:\\app.Exe", L"C:\\app", L"C:"},
        {L"C:\\apps.exe\\app", L"C:\\apps.exe\\app", L"C:\\apps.exe"},
        {L"app.exe", L"app", L"app.exe"},
        {L".exe", L"", L".exe"},
        {L"exe", L"exe", L"exe"},
        {L"\\xe", L"\\xe", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path));
        wchar_t text[64];
        wcscpy(text, c.path);
        remove_exe_extension(text);
        EXPECT_STREQ(text, c.without_exe);
        // Copied afresh because both functions edit in place; otherwise the second would see the
        // path without its extension.
        wcscpy(text, c.path);
        cut_at_last_backslash(text);
        EXPECT_STREQ(text, c.directory);
    }
}

TEST_F(PathTemplate, PublishedValuesAreMadeOnceAndKeptInTheEnvironment)
{
    static const std::wstring alphabet =
        L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Expansion e = expand(L"{RANDOM}|{random}");
    ASSERT_TRUE(e.ok);
    // Two values of 11 characters and the bar between them: 11 + 1 + 11 = 23.
    ASSERT_EQ(e.text.size(), 23u) << narrow_utf8(e.text);
    const std::wstring first = e.text.substr(0, 11);
    EXPECT_EQ(e.text.substr(11), L"|" + first);
    EXPECT_EQ(first.find_first_not_of(alphabet), std::wstring::npos) << narrow_utf8(first);
    EXPECT_EQ(read_variable(L"TAVRIL_ONEFILE_RANDOM"), first);
    // A later expansion reads it back.
    EXPECT_EQ(expand(L"{RANDOM}").text, first);

    FILETIME before, after;
    // The clock is read on both sides of the expansion, so the time it publishes must lie between
    // the two. The bounds are inclusive because the clock moves in steps and all three readings
    // can be equal.
    GetSystemTimeAsFileTime(&before);
    e = expand(L"{TIME}|{TIME_US}");
    GetSystemTimeAsFileTime(&after);
    ASSERT_TRUE(e.ok);
    const size_t bar = e.text.find(L'|');
    ASSERT_NE(bar, std::wstring::npos);
    const std::wstring time = e.text.substr(0, bar), time_us = e.text.substr(bar + 1);
    ASSERT_FALSE(time.empty());
    EXPECT_EQ(time.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow_utf8(time);
    // The high half is widened before the shift; as a 32-bit value it could not be shifted by 32.
    auto count = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const uint64_t t = wcstoull(time.c_str(), nullptr, 10);
    EXPECT_GE(t, count(before));
    EXPECT_LE(t, count(after));
    EXPECT_EQ(time_us.size(), 6u);
    EXPECT_EQ(time_us.find_first_not_of(L"0123456789"), std::wstring::npos) << narrow_utf8(time_us);
    EXPECT_EQ(read_variable(L"TAVRIL_ONEFILE_START"), time);
    EXPECT_EQ(read_variable(L"TAVRIL_ONEFILE_TIME_US"), time_us);
    EXPECT_EQ(expand(L"{TIME}|{TIME_US}").text, e.text);
    // The process id key only reads its variable.
    EXPECT_EQ(expand(L"{PID}").text, own_pid());
    // Unlike the other three keys, PID must leave its variable unset when it falls back to this
    // process's own id.
    EXPECT_EQ(read_variable(L"TAVRIL_ONEFILE_PARENT"), std::nullopt);
}

// A value already in the environment is inserted as it stands, without a check of its form: a time
// may read "yesterday", and braces inside a value are not expanded again. The parent id "0777"
// keeps its leading zero, which shows it is not turned into a number and back.
TEST_F(PathTemplate, PresetValuesAreUsedUnchanged)
{
    struct Case {
        const wchar_t* variable;
        const wchar_t* value;
        const wchar_t* path_template;
    } cases[] = {
        {L"TAVRIL_ONEFILE_RANDOM", L"x", L"{RANDOM}"},
        {L"TAVRIL_ONEFILE_RANDOM", L"not base64 at all, {braces} and \\ too", L"{RANDOM}"},
        {L"TAVRIL_ONEFILE_START", L"yesterday", L"{TIME}"},
        {L"TAVRIL_ONEFILE_TIME_US", L"12", L"{TIME_US}"},
        {L"TAVRIL_ONEFILE_PARENT", L"0777", L"{PID}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.variable));
        SetEnvironmentVariableW(c.variable, c.value);
        Expansion e = expand(c.path_template);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, c.value);
        EXPECT_EQ(read_variable(c.variable), c.value);
        // Leaves no preset behind for the next case, several of which use the same variable.
        SetEnvironmentVariableW(c.variable, nullptr);
    }
    // An empty parent id reads as absent.
    SetEnvironmentVariableW(L"TAVRIL_ONEFILE_PARENT", L"");
    EXPECT_EQ(expand(L"{PID}").text, own_pid());
}

// A FILETIME counts units of 100 ns, so ten make a microsecond and 10,000,000 a second. For 50000
// units past a full second, 50000 / 10 = 5000, padded to "005000"; one full second more wraps to
// "000000".
TEST(TimeMicroseconds, AlwaysSixDigits)
{
    struct Case {
        int64_t filetime;
        const wchar_t* text;
    } cases[] = {
        {0, L"000000"},
        {133000000000000000LL + 50000, L"005000"},  // 5,000 microseconds into a second
        {133000000000000000LL + 9999999, L"999999"},
        {133000000000000000LL + 10000000, L"000000"},
        {123456789012345678LL, L"234567"},
        {INT64_MAX, L"477580"},
        {-1, L"955161"},  // read as the unsigned count 2^64 - 1
    };
    for (const Case& c : cases) {
        wchar_t text[7];
        format_time_us(c.filetime, text);
        EXPECT_STREQ(text, c.text) << c.filetime;
    }
}

// Arguments: template, capacity, and optionally what the seam gives for
// the user's folders ("fail", or a path). Prints whether it succeeded and the
// output; a failure ends the case as it ends the launcher.
static std::wstring seam_folder;
TAVRIL_CASE(expand)
{
    if (argc > 2) {
        seam_folder = argv[2];
        folder_path_seam = [](HWND, int, HANDLE, DWORD, wchar_t* path) -> HRESULT {
            if (seam_folder == L"fail")
                return E_FAIL;
            wcscpy(path, seam_folder.c_str());
            return S_OK;
        };
    }
    std::vector<wchar_t> buffer(wcstoul(argv[1], nullptr, 10) + 1);
    bool ok = expand_path_template(buffer.data(), argv[0], buffer.size() - 1);
    printf("%s %s", ok ? "true" : "false", narrow_utf8(buffer.data()).c_str());
    if (!ok)
        fatal_template_expansion(argv[0]);
}

TEST(PathTemplateProcess, AKeyThatCannotBeExpandedIsNamedAndEndsTheLauncher)
{
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring temp_text = without_trailing_backslashes(temp);
    const std::wstring self = this_executable_path();
    const std::wstring long_tmp = L"C:\\" + std::wstring(5000, L't');
    const std::string spec = "Error, couldn't runtime expand spec '";
    struct Case {
        std::wstring path_template;
        std::wstring capacity;
        std::map<std::wstring, std::optional<std::wstring>> environment;
        const wchar_t* seam;    // the user's folders as the seam gives them; null: the system's
        const char* out;        // what was expanded before the key
        std::string err;        // after spec and the template
    } cases[] = {
        // A value past the room left, constant or not.
        {L"{COMPANY}", L"19", {}, nullptr, "false ", "': {COMPANY} would make the path longer than its 19 characters."},
        {L"ab{Version}", L"8", {}, nullptr, "false ab", "': {Version} would make the path longer than its 8 characters."},
        {L"{PID}", L"4", {{L"TAVRIL_ONEFILE_PARENT", L"12345"}}, nullptr, "false ",
         "': {PID} would make the path longer than its 4 characters."},
        {L"{PID}", L"1", {{L"TAVRIL_ONEFILE_PARENT", std::nullopt}}, nullptr, "false ",
         "': {PID} would make the path longer than its 1 characters."},
        {L"{RANDOM}", L"10", {}, nullptr, "false ", "': {RANDOM} would make the path longer than its 10 characters."},
        {L"{RANDOM}", L"3", {{L"TAVRIL_ONEFILE_RANDOM", L"abcd"}}, nullptr, "false ",
         "': {RANDOM} would make the path longer than its 3 characters."},
        {L"{TIME}", L"4", {{L"TAVRIL_ONEFILE_START", L"12345"}}, nullptr, "false ",
         "': {TIME} would make the path longer than its 4 characters."},
        {L"x\\{TEMP}", std::to_wstring(temp_text.size() + 1), {}, nullptr, "false x\\",
         "': {TEMP} would make the path longer than its " + std::to_string(temp_text.size() + 1) + " characters."},
        {L"{PROGRAM}", std::to_wstring(self.size() - 1), {}, nullptr, "false ",
         "': {PROGRAM} would make the path longer than its " + std::to_string(self.size() - 1) + " characters."},
        {L"{program_base}", L"9", {}, nullptr, "false ", "': {program_base} would make the path longer than its 9 characters."},
        {L"<{PROGRAM_DIR}>", L"9", {}, nullptr, "false <", "': {PROGRAM_DIR} would make the path longer than its 9 characters."},
        // The process id as the launcher published it, and nothing else.
        {L"{PID}", L"40", {{L"TAVRIL_ONEFILE_PARENT", L"12a"}}, nullptr, "false ",
         "': {PID} finds no process id in TAVRIL_ONEFILE_PARENT."},
        {L"{PID}", L"40", {{L"TAVRIL_ONEFILE_PARENT", L" 12"}}, nullptr, "false ",
         "': {PID} finds no process id in TAVRIL_ONEFILE_PARENT."},
        // Folders the system does not give: never an empty value, never the
        // separator before the key taken away.
        {L"{TEMP}\\b1t", L"4096", {{L"TMP", long_tmp}, {L"TEMP", long_tmp}}, nullptr, "false ",
         "': {TEMP} is a folder the system does not give ([Error 206] "},
        {L"x\\{HOME}", L"4096", {}, L"fail", "false x\\", "': {HOME} is a folder the system does not give ([Error "},
        {L"{CACHE_DIR}\\b1t", L"4096", {}, L"", "false ", "': {CACHE_DIR} is a folder the system does not give."},
        {L"x\\{program_data}", L"4096", {}, L"\\\\", "false x\\",
         "': {program_data} is a folder the system does not give."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path_template + L" capacity " + c.capacity));
        ProcessOptions options;
        options.environment = c.environment;
        std::wstring arguments = L"\"" + c.path_template + L"\" " + c.capacity;
        if (c.seam != nullptr)
            arguments += L" \"" + std::wstring(c.seam) + L"\"";
        ProcessResult r = run_case("expand", arguments, options);
        EXPECT_EQ(r.exit_code, 3u);
        EXPECT_EQ(r.out, c.out);
        const std::string expected = spec + narrow_utf8(c.path_template) + c.err;
        EXPECT_EQ(r.err.substr(0, expected.size()), expected);
        EXPECT_EQ(r.err.substr(r.err.size() - 3), ".\r\n");
    }
}
