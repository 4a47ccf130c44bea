// tavril-pack.exe, the tool built for Windows: given Windows paths (and a
// folder whose names are not ASCII) it writes byte for byte the launcher that
// the Linux build of the tool wrote from the same inputs, and that launcher
// runs.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/inspect/extracted_tree.h"
#include "pack/payload/payload_writer.h"
#include "tests/end_to_end_support.h"

namespace {

// A command line that the platform's splitting turns back into args (none
// of which ends in a backslash).
std::wstring command_line(const std::vector<std::wstring>& args)
{
    // Arguments are joined by single spaces, and quotes are added only where splitting would need
    // them: L"Test Product" becomes "Test Product" in quotes, while --level stays bare.
    std::wstring line;
    for (const std::wstring& a : args) {
        if (!line.empty())
            line += L' ';
        // An empty argument needs its quotes too. Written bare it would leave nothing but a space,
        // and the arguments after it would each move up by one.
        if (a.find_first_of(L" \t\"") == std::wstring::npos && !a.empty()) {
            line += a;
            continue;
        }
        line += L'"';
        for (wchar_t c : a) {
            // A quote inside an argument is escaped so that it does not end the quoted part: a"b
            // is written as "a\"b".
            if (c == L'"')
                line += L'\\';
            line += c;
        }
        line += L'"';
    }
    return line;
}

// One launcher to be packed again. The options have to agree with those the reference was built
// with, because the two results are compared byte for byte.
struct Packing {
    const wchar_t* reference;          // the Linux build's launcher, in the bin folder
    std::wstring app;                  // the application folder
    std::vector<std::wstring> options; // as the Linux build was given them, --runtime aside
};

std::wstring written_by_windows_tool(const std::wstring& name)
{
    // The tool's output gets a folder of its own. The references lie directly beside the test
    // executable under the same file names, and writing there would replace the very file to
    // compare with. The result of creating the folder is not looked at, since after the first call
    // it already exists.
    std::wstring dir = this_executable_directory() + L"\\windows-made";
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"\\" + name;
}

ProcessResult run_pack(const std::vector<std::wstring>& args)
{
    // The started program finds its own name as element 0 of its command line, so a name is put
    // before the arguments. Which file is started is decided by the full path given to
    // run_process, not by this element.
    std::vector<std::wstring> line = {L"tavril-pack.exe"};
    line.insert(line.end(), args.begin(), args.end());
    ProcessOptions options;
    // Five minutes, in milliseconds, for one packing run.
    options.timeout_ms = 300000;
    return run_process(this_executable_directory() + L"\\tavril-pack.exe", command_line(line), options);
}

// The options of the test launchers' builds, then extra ones.
std::vector<std::wstring> tool_options(std::vector<std::wstring> extra)
{
    std::vector<std::wstring> options = {L"--template", L"unpacked", L"--company", L"Tavril Tests",
                                         L"--product", L"Test Product", L"--app-version", L"1.0.0.0"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// Every file below expected is below got with the same bytes, and no other.
void expect_same_tree(const std::wstring& got, const std::wstring& expected)
{
    // Equal counts together with every expected path being found mean that the two sets of paths
    // are the same; the count alone would miss a renamed file. Write times are not compared. A
    // failed ASSERT leaves only this function, so the calling test goes on after it.
    auto made = snapshot_tree(got);
    auto wanted = snapshot_tree(expected);
    ASSERT_EQ(made.size(), wanted.size());
    for (const auto& [path, state] : wanted) {
        ASSERT_TRUE(made.count(path)) << narrow_utf8(path);
        // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message; the
        // path says which file differs.
        EXPECT_TRUE(made[path].content == state.content) << narrow_utf8(path);
    }
}

}  // namespace

TEST(PackWindows, WritesTheLauncherTheLinuxBuildWrote)
{
    const std::wstring sample = build_tree_path(VELDORA_APP_DIR);
    const Packing packings[] = {
        {L"VELDORA_PRO_DAVOZ.exe", sample,
         {L"--main", L"VELDORA_PRO_DAVOZ.exe", L"--company", L"Veldora Technologies", L"--product",
          L"VELDORA PRO DAVOZ", L"--app-version", L"2.0.3.0", L"--icon", sample + L"\\veldora_icon.ico",
          L"--description", L"Terrain design studio", L"--copyright", L"Copyright \u00a9 2024 Veldora Technologies"}},
        {L"e2e_unicode.exe", fixture_app(L"Gr\u00fc\u00dfe \u65e5\u672c"),
         {L"--main", L"Pr\u00fcfer.exe", L"--template", L"unpacked", L"--company", L"Tavril Tests", L"--product",
          L"Test Product", L"--app-version", L"1.0.0.0"}},
        // Folders whose full paths pass 260 characters: listed and read
        // whole through the \\?\ form.
        {L"e2e_deep.exe", fixture_app(L"levels"),
         {L"--main", L"probe.exe", L"--template", L"unpacked", L"--company", L"Tavril Tests", L"--product",
          L"Test Product", L"--app-version", L"1.0.0.0"}},
        // A console tool, with each launcher option.
        {L"e2e_console.exe", build_tree_path(L"tests\\console-app"), tool_options({})},
        {L"e2e_console_admin.exe", build_tree_path(L"tests\\console-app"),
         tool_options({L"--uac-admin", L"--icon", build_tree_path(L"tests\\e2e\\tool_icon.png")})},
        {L"e2e_console_own_manifest.exe", build_tree_path(L"tests\\console-app"),
         tool_options({L"--manifest", build_tree_path(L"tests\\e2e\\tool.manifest"), L"--windowed"})},
        {L"e2e_basic_console.exe", fixture_app(L"basic"), tool_options({L"--main", L"probe.exe", L"--console"})},
    };
    for (const Packing& p : packings) {
        SCOPED_TRACE(narrow_utf8(p.reference));
        std::wstring output = written_by_windows_tool(p.reference);
        DeleteFileW(output.c_str());
        std::vector<std::wstring> args = {p.app, L"-o", output, L"--level", L"3"};
        args.insert(args.end(), p.options.begin(), p.options.end());
        ProcessResult r = run_pack(args);
        ASSERT_EQ(r.exit_code, 0u) << r.err;
        // Not a console: no progress line, only the one-line summary.
        EXPECT_EQ(r.err.rfind("packed ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        std::string made = read_file(output);
        std::string reference = read_file(launcher_exe(p.reference));
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(made.size(), reference.size());
        EXPECT_TRUE(made == reference) << "the Windows build of the tool wrote another launcher";
    }
}

TEST(PackWindows, ItsLauncherRunsAndUnpacksNamesThatAreNotAscii)
{
    // The name differs from that of the launcher made in the byte comparison, so neither test
    // replaces the other's output in the shared folder.
    std::wstring output = written_by_windows_tool(L"e2e_unicode_run.exe");
    std::wstring app = fixture_app(L"Gr\u00fc\u00dfe \u65e5\u672c");
    ProcessResult packed = run_pack({app, L"-o", output, L"--level", L"3", L"--main", L"Pr\u00fcfer.exe",
                                     L"--template", L"unpacked", L"--company", L"Tavril Tests", L"--product",
                                     L"Test Product", L"--app-version", L"1.0.0.0"});
    ASSERT_EQ(packed.exit_code, 0u) << packed.err;

    std::wstring scratch = make_scratch_directory(L"pack-windows");
    ProcessOptions options;
    options.current_directory = scratch;
    // The arguments are passed on unquoted, so the space divides them: the probe must see two, the
    // word in UTF-8 (C3 A9, t, C3 A9) and "7".
    LauncherRun run = run_launcher(output, L"launcher", L"\u00e9t\u00e9 7", options);
    EXPECT_EQ(run.result.exit_code, 0u) << run.result.err;
    // Without a report probe_arguments would return an empty list, and the failure would look like
    // lost arguments instead of a probe that never ran.
    ASSERT_FALSE(run.report.empty()) << run.result.out;
    EXPECT_EQ(probe_arguments(run.report), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "7"}));
    // The target template given above is the relative path "unpacked", so the files land below the
    // scratch directory the launcher was started in.
    expect_same_tree(scratch + L"\\unpacked", app);
}

TEST(PackWindows, ExtractWritesTheFolderBackUnderWindowsPaths)
{
    // The sample, names that are not ASCII, and paths past 260 characters.
    const std::pair<const wchar_t*, std::wstring> launchers[] = {
        {L"VELDORA_PRO_DAVOZ.exe", build_tree_path(VELDORA_APP_DIR)},
        {L"e2e_unicode.exe", fixture_app(L"Gr\u00fc\u00dfe \u65e5\u672c")},
        {L"e2e_deep.exe", fixture_app(L"levels")},
    };
    std::wstring scratch = make_scratch_directory(L"pack-windows-extract");
    for (const auto& [name, app] : launchers) {
        SCOPED_TRACE(narrow_utf8(name));
        // Each launcher is extracted into a folder named after it, so the trees share one scratch
        // directory without mixing, and each can be compared with its application folder as a
        // whole.
        std::wstring dir = scratch + L"\\" + name;
        ProcessResult r = run_pack({L"--extract", launcher_exe(name), L"-o", dir});
        ASSERT_EQ(r.exit_code, 0u) << r.err;
        expect_same_tree(dir, app);
    }
}

// --extract's writing, relative to each parent folder's handle, against
// another program working in the output while it runs. (Wine makes no
// junction, so what is planted here is folders and files; the refusal of a
// link is shown on Linux.)
TEST(PackWindows, ExtractCreatesEachFolderAndFileItselfRelativeToItsParent)
{
    // Windows takes "sub" and "SUB" for one folder: this run's own.
    const std::string payload = tavril::payload_from_record_stream(
        tavril::encode_record(u"App.exe", "program") + tavril::encode_record(u"sub\\one.txt", "1") +
            tavril::encode_record(u"SUB\\deeper\\two.txt", "2") + tavril::encode_record(u"top.txt", "top") +
            tavril::end_marker(),
        tavril::CompressionSettings{3, 1});
    // One interference with a running extraction. plant is called from within the writer, just
    // before the named record, so the records ahead of it have already been handled by then.
    struct Case {
        const char* label;
        const char16_t* before;   // the record before which it is planted
        std::function<void(const std::wstring& out)> plant;
        std::string message;      // empty: the run succeeds
    };
    const Case cases[] = {
        {"nothing", u"", [](const std::wstring&) {}, ""},
        {"a folder where a folder is to be made", u"sub\\one.txt",
         [](const std::wstring& out) { CreateDirectoryW((out + L"\\Sub").c_str(), nullptr); },
         "\\out\\sub: a folder stands there, which this run did not make"},
        {"a file where a file is to be made", u"top.txt",
         [](const std::wstring& out) { write_file(out + L"\\TOP.txt", "someone else's"); },
         "\\out\\top.txt: a file stands there, which this run did not make"},
        {"a folder of this run swapped for another folder", u"SUB\\deeper\\two.txt",
         [](const std::wstring& out) {
             // By now "sub" holds one.txt from this run. It is renamed and an empty folder takes
             // its name, so the path still exists but leads to a different folder; a check of the
             // name alone would not notice.
             MoveFileW((out + L"\\sub").c_str(), (out + L"\\moved").c_str());
             CreateDirectoryW((out + L"\\sub").c_str(), nullptr);
         },
         "\\out\\SUB: is no longer the folder this run made there"},
        {"the output folder itself moved away and made again", u"top.txt",
         [](const std::wstring& out) {
             // Three records are written before the move and travel with the folder. top.txt comes
             // after it and must land in the moved folder as well, not in the new one that now has
             // the old path.
             MoveFileW(out.c_str(), (out + L"-moved").c_str());
             CreateDirectoryW(out.c_str(), nullptr);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring scratch = make_scratch_directory(L"pack-windows-planted"), out = scratch + L"\\out";
        tavril::ExtractWriting writing;
        // The hook runs for each record the writer comes to, and the name picks the one moment at
        // which the case acts. It captures by reference, which holds because the writer is called
        // within this same pass of the loop.
        writing.before_record = [&](const std::u16string& name) {
            if (name == c.before)
                c.plant(out);
        };
        std::string error;
        try {
            tavril::write_extracted_tree(payload, std::filesystem::path(out), writing);
        } catch (const std::runtime_error& e) {
            // The text is kept and judged after the try block, so that a case expecting success
            // also fails with the message shown, and one expecting a refusal fails when nothing
            // was thrown.
            error = e.what();
        }
        if (!c.message.empty()) {
            // Only part of the message is looked for, since the full path before "\out" depends on
            // the scratch directory.
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        // Two cases come this far: the undisturbed one and the one whose output folder was moved.
        // The label is compared as a std::string, since comparing two char pointers would compare
        // addresses and not text.
        const std::wstring written = c.label == std::string("nothing") ? out : out + L"-moved";
        EXPECT_EQ(read_file(written + L"\\sub\\one.txt"), "1");
        // This record was named with "SUB" and is read back through "sub", the folder that one.txt
        // had already made.
        EXPECT_EQ(read_file(written + L"\\sub\\deeper\\two.txt"), "2");
        EXPECT_EQ(read_file(written + L"\\top.txt"), "top");
    }
}

TEST(PackWindows, MessagesNameWindowsPathsAndTheSystemsReason)
{
    std::wstring missing = build_tree_path(L"no such folder\\\u00fcber.bin");
    ProcessResult r = run_pack({L"--payload", missing, L"-o", written_by_windows_tool(L"never.exe"), L"--company",
                                L"C", L"--product", L"P", L"--app-version", L"1.0"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.err.rfind("tavril-pack: error: --payload " + narrow_utf8(missing) + ": no such file (", 0), 0u) << r.err;
    EXPECT_EQ(GetFileAttributesW(written_by_windows_tool(L"never.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(PackWindows, AnOutputThatIsAnInputUnderAnotherSpellingIsRefused)
{
    // File identity, not path text: letter case, the \\?\ form and devices.
    std::wstring scratch = make_scratch_directory(L"pack-windows-clash");
    std::wstring app = scratch + L"\\MyApp";
    CreateDirectoryW(app.c_str(), nullptr);
    // The probe serves as the application's one executable; no case below names a main file.
    ASSERT_TRUE(CopyFileW((fixture_app(L"basic") + L"\\probe.exe").c_str(), (app + L"\\App.exe").c_str(), FALSE));
    write_file(app + L"\\readme.txt", "the application's own file");
    write_file(scratch + L"\\icon.ico", "an icon");
    // The same folder as app in other letter case. A comparison of path text would take the two
    // for different places.
    std::wstring lower = scratch + L"\\myapp";
    const std::vector<std::wstring> build = {L"--company", L"C", L"--product", L"P", L"--app-version", L"1.0",
                                             L"--level", L"1"};
    struct Case {
        std::vector<std::wstring> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{app, L"-o", lower + L"\\APP.EXE"}, 2, "lies inside the application folder"},
        {{app, L"-o", lower + L"\\new.exe"}, 2, "lies inside the application folder"},
        {{app, L"-o", scratch + L"\\ICON.ICO", L"--icon", scratch + L"\\icon.ico"}, 2, "is the file given as --icon"},
        {{app, L"-o", L"NUL"}, 2, "is a device"},
        {{L"\\\\?\\" + app, L"-o", scratch + L"\\long-form.exe"}, 0, ""},
    };
    // The third argument is the output path in every row, which makes it fit to name the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.args[2]));
        std::vector<std::wstring> args = c.args;
        args.insert(args.end(), build.begin(), build.end());
        ProcessResult r = run_pack(args);
        EXPECT_EQ(r.exit_code, static_cast<unsigned>(c.status)) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The first row's output is App.exe itself in other letter case and the third row's is the
    // icon, so these two files show that a refusal came before anything was written over them.
    EXPECT_EQ(read_file(app + L"\\App.exe"), read_file(fixture_app(L"basic") + L"\\probe.exe"));
    EXPECT_EQ(read_file(scratch + L"\\icon.ico"), "an icon");
    auto left = snapshot_tree(app);
    // App.exe and readme.txt, and nothing more: neither new.exe nor a temporary file was left
    // inside the application folder. The launcher of the row that succeeds is written beside it.
    EXPECT_EQ(left.size(), 2u);
}

TEST(PackWindows, LeftoversOfDeadRunsAreSweptThoseOfLiveRunsKept)
{
    // A live run holds its temporary file open without delete sharing; a
    // dead run's file is held by no one.
    std::wstring scratch = make_scratch_directory(L"pack-windows-leftovers");
    std::wstring output = scratch + L"\\App.exe";
    // Both names start with the output's full name, so they lie in the folder the tool is about to
    // write to.
    std::wstring dead = output + L".tavril-pack-0000dead.tmp", live = output + L".tavril-pack-00001ive.tmp";
    write_file(dead, "killed half-way");
    write_file(live, "still being written");
    // Sharing is limited to reading, so as long as this handle is open Windows refuses to delete
    // the file. That refusal is the whole difference between the two leftovers.
    HANDLE held = CreateFileW(live.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ProcessResult r = run_pack({fixture_app(L"basic"), L"-o", output, L"--main", L"probe.exe", L"--company", L"C",
                                L"--product", L"P", L"--app-version", L"1.0", L"--level", L"1"});
    // The handle has to stay open until the tool has ended; closed earlier, the live file would
    // look like the dead one.
    CloseHandle(held);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(GetFileAttributesW(dead.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(read_file(live), "still being written");
    EXPECT_NE(GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
}
