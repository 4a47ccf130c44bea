// Old versions removed as users see it: launchers of three versions that
// keep two, started in turn below one folder ("versions\<version>" below the
// current directory), and another product's launcher beside them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/removal_process.h"
#include "state/version_marker_name.h"
#include "tests/end_to_end_support.h"

namespace {

const std::wstring MARKER = L"" VERSION_MARKER_NAME;

std::vector<std::string> entries(const std::wstring& directory)
{
    std::vector<std::string> names;
    for (const std::wstring& name : top_level_entries(directory))
        names.push_back(narrow_utf8(name));
    return names;
}

// The version folders, their lock files and records of checked files
// expected for these versions, and the lock file of the removals beside them.
std::vector<std::string> versions_of(std::vector<std::string> extra, std::initializer_list<int> majors)
{
    extra.push_back("~tavril-removal.lock");
    for (int major : majors) {
        std::string folder = std::to_string(major) + ".0.0.0";
        extra.push_back(folder);
        extra.push_back(folder + ".tavril-checked");
        extra.push_back(folder + ".tavril-lock");
    }
    std::sort(extra.begin(), extra.end());
    return extra;
}

struct VersionsFolder {
    std::wstring scratch = make_scratch_directory(L"versions");
    std::wstring versions = scratch + L"\\versions";

    ProcessOptions options() const
    {
        ProcessOptions o;
        o.current_directory = scratch;
        return o;
    }
    // Starts a launcher and waits until it and its probe have ended. A
    // launcher gives up removing old versions when its application ends, so
    // the probe of one that removes the versions named in removed ends only
    // once they, and what was set aside, are gone.
    void run(const wchar_t* launcher, std::initializer_list<const wchar_t*> removed = {}) const
    {
        std::wstring arguments;
        for (const wchar_t* name : removed)
            arguments += L"\"--probe-wait-gone=" + versions + L"\\" + name + L"\" ";
        if (removed.size() > 0)
            arguments += L"\"--probe-wait-gone=" + versions + L"\\~tavril-removing-*\"";
        LauncherRun r = run_launcher(launcher_exe(launcher), L"launcher", arguments, options());
        ASSERT_EQ(r.result.exit_code, 0u) << narrow_utf8(launcher) << "\n" << r.result.err;
        ASSERT_FALSE(r.report.empty()) << narrow_utf8(launcher);
    }
};

}  // namespace

TEST(EndToEndVersions, VersionsStartedInTurnLeaveTheMostRecentlyStarted)
{
    VersionsFolder f;
    f.run(L"e2e_keep_1.exe");
    f.run(L"e2e_keep_2.exe");
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 2}));
    f.run(L"e2e_keep_3.exe", {L"1.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({}, {2, 3}));
    // Started again, the first version unpacks afresh; the one started
    // longest ago goes, whatever its number.
    f.run(L"e2e_keep_1.exe", {L"2.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 3}));
    for (const wchar_t* kept : {L"\\1.0.0.0", L"\\3.0.0.0"}) {
        std::vector<std::string> files = entries(f.versions + kept);
        EXPECT_NE(std::find(files.begin(), files.end(), VERSION_MARKER_NAME), files.end()) << narrow_utf8(kept);
        EXPECT_NE(std::find(files.begin(), files.end(), "probe.exe"), files.end()) << narrow_utf8(kept);
    }
    // A warm start finds every file current with the marker among them.
    f.run(L"e2e_keep_1.exe");
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 3}));
    // And it counts as a start: started warm after 2, the first version is
    // the more recent of the two that 3 finds beside it.
    f.run(L"e2e_keep_2.exe", {L"3.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 2}));
    f.run(L"e2e_keep_1.exe");
    f.run(L"e2e_keep_3.exe", {L"2.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 3}));
}

TEST(EndToEndVersions, AVersionWhoseApplicationRunsIsKeptUntilItEnds)
{
    VersionsFolder f;
    const std::wstring pid_file = f.scratch + L"\\probe.pid";
    StartedProcess running = start_process(launcher_exe(L"e2e_keep_1.exe"),
                                           L"launcher --probe-sleep=60000 \"--probe-pid-file=" + pid_file + L"\"",
                                           f.options());
    ASSERT_NE(running.process, nullptr);
    unsigned long probe = wait_for_pid_file(pid_file);
    ASSERT_NE(probe, 0u);
    // Its marker is written once the probe runs; from then on it is the
    // oldest version, which the others would remove.
    const std::wstring marker = f.versions + L"\\1.0.0.0\\" + MARKER;
    for (int i = 0; i < 300 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    ASSERT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
    f.run(L"e2e_keep_2.exe");
    f.run(L"e2e_keep_3.exe");
    EXPECT_EQ(entries(f.versions), versions_of({}, {1, 2, 3}));
    EXPECT_FALSE(read_file(f.versions + L"\\1.0.0.0\\probe.exe").empty());

    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, probe);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 7);
    CloseHandle(process);
    ProcessResult ended = wait_process(running);
    EXPECT_EQ(ended.exit_code, 7u);
    f.run(L"e2e_keep_3.exe", {L"1.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({}, {2, 3}));
}

TEST(EndToEndVersions, FoldersOfNoLauncherOrOfAnotherProductAreNeverTouched)
{
    VersionsFolder f;
    f.run(L"e2e_keep_other.exe");
    CreateDirectoryW(f.versions.c_str(), nullptr);
    // A folder without a marker, and one whose marker is not a launcher's.
    for (const wchar_t* name : {L"\\0.9.0.0", L"\\0.8.0.0"}) {
        ASSERT_TRUE(CreateDirectoryW((f.versions + name).c_str(), nullptr));
        write_file(f.versions + name + L"\\mine.txt", "mine");
    }
    write_file(f.versions + L"\\0.8.0.0\\" + MARKER, "not a marker");
    auto others = [&] {
        std::vector<std::wstring> states;
        for (const wchar_t* name : {L"\\0.9.0.0", L"\\0.8.0.0", L"\\7.0.0.0"}) {
            for (const auto& [path, state] : snapshot_tree(f.versions + name))
                states.push_back(name + path + L"=" + widen_utf8(state.content));
        }
        return states;
    };
    const std::vector<std::wstring> before = others();
    f.run(L"e2e_keep_1.exe");
    f.run(L"e2e_keep_2.exe");
    f.run(L"e2e_keep_3.exe", {L"1.0.0.0"});
    EXPECT_EQ(entries(f.versions), versions_of({"0.8.0.0", "0.9.0.0"}, {2, 3, 7}));
    EXPECT_EQ(others(), before);
    // The other product keeps one version of its own, and removes none of
    // this product's.
    f.run(L"e2e_keep_other.exe");
    EXPECT_EQ(entries(f.versions), versions_of({"0.8.0.0", "0.9.0.0"}, {2, 3, 7}));
}

TEST(EndToEndVersions, WithoutTheOptionNothingIsWrittenBesideTheApplication)
{
    const std::wstring scratch = make_scratch_directory(L"no-versions");
    ProcessOptions options;
    options.current_directory = scratch;
    LauncherRun r = run_launcher(launcher_exe(L"e2e_basic.exe"), L"launcher", L"", options);
    ASSERT_EQ(r.result.exit_code, 0u) << r.result.err;
    std::vector<std::string> files = entries(scratch + L"\\unpacked");
    EXPECT_EQ(std::find(files.begin(), files.end(), VERSION_MARKER_NAME), files.end());
}

TEST(EndToEndVersions, TheRemovalsOwnRunRemovesOldVersionsAndNothingElse)
{
    VersionsFolder f;
    const std::wstring other = launcher_exe(L"e2e_keep_other.exe");
    // Where its target is no version of its product, it does nothing at all.
    ProcessResult idle = run_process(other, REMOVAL_COMMAND_LINE, f.options());
    EXPECT_EQ(idle.exit_code, 0u);
    EXPECT_EQ(idle.out + idle.err, "");
    EXPECT_TRUE(top_level_entries(f.scratch).empty());

    // An older version of the same product beside its own: that one goes,
    // its own stays as it was, and no application runs.
    f.run(L"e2e_keep_other.exe");
    const std::wstring own = f.versions + L"\\7.0.0.0", old = f.versions + L"\\6.0.0.0";
    ASSERT_TRUE(CreateDirectoryW(old.c_str(), nullptr));
    for (const wchar_t* name : {L"\\probe.exe", L"\\" VERSION_MARKER_NAME})
        ASSERT_TRUE(CopyFileW((own + name).c_str(), (old + name).c_str(), TRUE)) << narrow_utf8(name);
    // Its own folder without its marker is no version: nothing goes.
    const std::wstring marker = own + L"\\" VERSION_MARKER_NAME;
    ASSERT_TRUE(MoveFileW(marker.c_str(), (marker + L".away").c_str()));
    EXPECT_EQ(run_process(other, REMOVAL_COMMAND_LINE, f.options()).exit_code, 0u);
    EXPECT_FALSE(read_file(old + L"\\probe.exe").empty()) << "an unmarked target's run removed 6.0.0.0";
    ASSERT_TRUE(MoveFileW((marker + L".away").c_str(), marker.c_str()));
    const auto before = snapshot_tree(own);
    ProcessResult removal = run_process(other, REMOVAL_COMMAND_LINE, f.options());
    EXPECT_EQ(removal.exit_code, 0u);
    EXPECT_EQ(removal.out + removal.err, "");
    EXPECT_EQ(entries(f.versions), versions_of({}, {7}));
    EXPECT_EQ(snapshot_tree(own).size(), before.size());
    for (const auto& [path, state] : before)
        EXPECT_EQ(snapshot_tree(own)[path].content, state.content) << narrow_utf8(path);
}
