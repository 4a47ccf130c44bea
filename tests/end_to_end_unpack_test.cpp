// Unpacking as users see it: a packed application lands in the target
// directory (here "unpacked" below the current directory), later runs keep
// current files and rewrite only what differs.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "tests/end_to_end_support.h"

namespace {

// The same application packed with its record index and without it: a
// launcher without one decodes the record stream on every start, and nothing
// it does may differ but its time.
const wchar_t* const basic_launchers[] = {L"e2e_basic.exe", L"e2e_basic_noindex.exe"};

struct Unpacked {
    std::wstring launcher;
    std::wstring scratch;
    std::wstring target;
    LauncherRun run;
};

Unpacked first_run(const wchar_t* launcher, const wchar_t* label)
{
    Unpacked u;
    u.launcher = launcher_exe(launcher);
    u.scratch = make_scratch_directory(label);
    u.target = u.scratch + L"\\unpacked";
    ProcessOptions options;
    options.current_directory = u.scratch;
    u.run = run_launcher(launcher_exe(launcher), L"launcher", L"", options);
    return u;
}

LauncherRun run_again(const Unpacked& u)
{
    ProcessOptions options;
    options.current_directory = u.scratch;
    return run_launcher(u.launcher, L"launcher", L"", options);
}

void expect_same_files(const std::wstring& target, const std::wstring& app)
{
    auto unpacked = snapshot_tree(target);
    auto expected = snapshot_tree(app);
    ASSERT_FALSE(expected.empty());
    std::vector<std::wstring> unpacked_names, expected_names;
    for (const auto& entry : unpacked)
        unpacked_names.push_back(entry.first);
    for (const auto& entry : expected)
        expected_names.push_back(entry.first);
    ASSERT_EQ(unpacked_names, expected_names);
    for (const auto& [path, state] : expected) {
        EXPECT_EQ(unpacked[path].directory, state.directory) << narrow_utf8(path);
        EXPECT_TRUE(unpacked[path].content == state.content) << narrow_utf8(path);
    }
}

// The paths whose write time differs between two snapshots.
std::vector<std::wstring> rewritten(const std::map<std::wstring, FileState>& before,
                                    const std::map<std::wstring, FileState>& after)
{
    std::vector<std::wstring> paths;
    for (const auto& [path, state] : after) {
        auto old = before.find(path);
        if (!state.directory && (old == before.end() || old->second.write_time != state.write_time))
            paths.push_back(path);
    }
    return paths;
}

}  // namespace

TEST(EndToEndUnpack, FirstRunWritesEveryFileAndStartsTheFirstRecord)
{
    for (const wchar_t* launcher : basic_launchers) {
        SCOPED_TRACE(narrow_utf8(launcher));
        Unpacked u = first_run(launcher, L"e2e-first");
        ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
        EXPECT_EQ(u.run.result.err, "");
        expect_same_files(u.target, fixture_app(L"basic"));
        // The relative template was completed against the current directory,
        // and nothing was written beside the target directory but its lock
        // file and, with an index, the record of the files it made current.
        EXPECT_EQ(u.run.report["module"], narrow_utf8(u.target + L"\\probe.exe"));
        EXPECT_EQ(u.run.report["cwd"], narrow_utf8(u.scratch));
        std::vector<std::wstring> beside = {L"unpacked", L"unpacked.tavril-checked", L"unpacked.tavril-lock"};
        if (wcsstr(launcher, L"noindex") != nullptr)
            beside.erase(beside.begin() + 1);
        EXPECT_EQ(top_level_entries(u.scratch), beside);
    }
}

TEST(EndToEndUnpack, SecondRunOpensNoFileForWritingButTheEmptyOne)
{
    for (const wchar_t* launcher : basic_launchers) {
        SCOPED_TRACE(narrow_utf8(launcher));
        Unpacked u = first_run(launcher, L"e2e-second");
        ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
        age_files(u.target);
        auto before = snapshot_tree(u.target);
        // Held open without write sharing: an open for writing would fail and
        // end the run with status 2. The empty file is written on every run.
        std::vector<HANDLE> held;
        for (const auto& [path, state] : before) {
            if (state.directory || state.content.empty())
                continue;
            held.push_back(CreateFileW((u.target + L"\\" + path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
            EXPECT_NE(held.back(), INVALID_HANDLE_VALUE);
        }
        LauncherRun second = run_again(u);
        for (HANDLE h : held)
            CloseHandle(h);
        ASSERT_EQ(second.result.exit_code, 0u) << second.result.err;
        // The child is started from the first record, current as it was.
        EXPECT_EQ(second.report["module"], narrow_utf8(u.target + L"\\probe.exe"));
        EXPECT_EQ(rewritten(before, snapshot_tree(u.target)), std::vector<std::wstring>{L"empty.dat"});
    }
}

TEST(EndToEndUnpack, ChangedTruncatedAndDeletedFilesAreWrittenAgainAndNothingElse)
{
    for (const wchar_t* launcher : basic_launchers) {
        SCOPED_TRACE(narrow_utf8(launcher));
        Unpacked u = first_run(launcher, L"e2e-repair");
        ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
        std::string readme = read_file(u.target + L"\\readme.txt");
        std::string changed = readme;
        changed[0] ^= 0x20;   // same size, other content
        write_file(u.target + L"\\readme.txt", changed);
        std::string chunks = read_file(u.target + L"\\data\\chunks.bin");
        write_file(u.target + L"\\data\\chunks.bin", chunks.substr(0, 40000));
        ASSERT_TRUE(DeleteFileW((u.target + L"\\data\\nested\\deep\\leaf.txt").c_str()));
        age_files(u.target);
        auto before = snapshot_tree(u.target);

        LauncherRun second = run_again(u);
        ASSERT_EQ(second.result.exit_code, 0u) << second.result.err;
        std::vector<std::wstring> expected = {L"data\\chunks.bin", L"data\\nested\\deep\\leaf.txt", L"empty.dat",
                                              L"readme.txt"};
        EXPECT_EQ(rewritten(before, snapshot_tree(u.target)), expected);
        expect_same_files(u.target, fixture_app(L"basic"));
    }
}

TEST(EndToEndUnpack, AFileUnchangedSinceTheLastRunIsTrustedOnlyThroughThisBuildsWholeRecord)
{
    // readme.txt is changed behind the cache's back and its times put back:
    // only a record of the last run, whole and of this build, lets it pass
    // unread, and only while its size is the record's; anything else sends
    // it to the CRC check, which repairs it.
    // The last run wrote the file either in a whole new tree or in its
    // place beside a tree already there.
    enum class Damage { none, missing, cut_short, other_build };
    const struct {
        const char* label;
        Damage damage;
        bool written_in_place;
        bool longer;   // the change adds a byte
        bool repaired;
    } cases[] = {
        {"intact", Damage::none, false, false, false},
        {"intact, the file written in place", Damage::none, true, false, false},
        {"intact, the file one byte longer", Damage::none, false, true, true},
        {"missing", Damage::missing, false, false, true},
        {"cut short", Damage::cut_short, false, false, true},
        {"another build's", Damage::other_build, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacked u = first_run(L"e2e_basic.exe", L"e2e-checked");
        ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
        std::wstring readme = u.target + L"\\readme.txt", record = u.target + L".tavril-checked";
        if (c.written_in_place) {
            ASSERT_TRUE(DeleteFileW(readme.c_str()));
            LauncherRun repair = run_again(u);
            ASSERT_EQ(repair.result.exit_code, 0u) << repair.result.err;
        }
        std::string original = read_file(readme), whole_record = read_file(record);
        ASSERT_FALSE(whole_record.empty());

        WIN32_FILE_ATTRIBUTE_DATA times;
        ASSERT_TRUE(GetFileAttributesExW(readme.c_str(), GetFileExInfoStandard, &times));
        std::string changed = original;
        changed[0] ^= 0x20;
        if (c.longer)
            changed += "!";
        write_file(readme, changed);
        HANDLE h = CreateFileW(readme.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_TRUE(SetFileTime(h, &times.ftCreationTime, nullptr, &times.ftLastWriteTime));
        CloseHandle(h);
        switch (c.damage) {
        case Damage::none:
            break;
        case Damage::missing:
            ASSERT_TRUE(DeleteFileW(record.c_str()));
            break;
        case Damage::cut_short:
            write_file(record, whole_record.substr(0, whole_record.size() - 1));
            break;
        case Damage::other_build:
            write_file(record, std::string(whole_record).replace(12, 1, 1, char(whole_record[12] ^ 1)));
            break;
        }

        LauncherRun second = run_again(u);
        ASSERT_EQ(second.result.exit_code, 0u) << second.result.err;
        EXPECT_EQ(read_file(readme), c.repaired ? original : changed);
        // A record this run could not use is made whole again.
        EXPECT_EQ(read_file(record).size(), whole_record.size());
    }
}

TEST(EndToEndUnpack, LongestNameAndNamesOutsideTheBasicPlane)
{
    Unpacked u = first_run(L"e2e_names.exe", L"e2e-names");
    ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
    expect_same_files(u.target, fixture_app(L"names"));
}

// Two folders of the payload that Windows takes for one: the first run finds
// the second there already, asks the file system its name, which is the
// record's but for letter case, and goes on.
TEST(EndToEndUnpack, FoldersThatDifferOnlyInLetterCaseAreOne)
{
    Unpacked u = first_run(L"e2e_cases.exe", L"e2e-cases");
    ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
    EXPECT_FALSE(u.run.report.empty()) << "the application did not start";
    EXPECT_EQ(read_file(u.target + L"\\POD\\upper.txt"), "upper\n");
    EXPECT_EQ(read_file(u.target + L"\\POD\\lower.txt"), "lower\n");
    EXPECT_EQ(read_file(u.target + L"\\pod\\after 7.txt"), "after 7\n");
}

TEST(EndToEndUnpack, PathsLongerThanTheOldLimitUnpackAndRepair)
{
    // Every file-system call on the target tree takes the long form, so
    // depth is no limit: neither for the staging tree, longer by its mark,
    // nor for the temporary names beside stale files.
    Unpacked u = first_run(L"e2e_long.exe", L"e2e-long");
    ASSERT_EQ(u.run.result.exit_code, 0u) << u.run.result.err;
    std::wstring deep = u.target + L"\\" + std::wstring(150, L'l') + L"\\" + std::wstring(150, L'm');
    EXPECT_GT(deep.size() + 11, 300u);
    expect_same_files(u.target, fixture_app(L"deep"));
    write_file(deep + L"\\chunks.bin", "changed");
    LauncherRun again = run_again(u);
    ASSERT_EQ(again.result.exit_code, 0u) << again.result.err;
    expect_same_files(u.target, fixture_app(L"deep"));
}
