// Launchers under faults: record names that would leave the target
// directory, content that does not match its checksum, files that the
// running application holds, and temporary files that a killed launcher left
// behind. Whatever happens, no partial file appears under a record's name and
// no file of the launcher's own making stays after a run.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/end_to_end_support.h"
#include "tests/support/expectations.h"

namespace {

struct Ran {
    std::wstring scratch;
    std::wstring target;
    LauncherRun run;
};

Ran run_in(const std::wstring& scratch, const wchar_t* launcher)
{
    Ran r;
    r.scratch = scratch;
    r.target = scratch + L"\\unpacked";
    ProcessOptions options;
    options.current_directory = scratch;
    r.run = run_launcher(launcher_exe(launcher), L"launcher", L"", options);
    return r;
}

Ran run_fresh(const wchar_t* launcher, const wchar_t* label)
{
    return run_in(make_scratch_directory(label), launcher);
}

// Paths below root (relative) whose name marks them as the launcher's own.
std::vector<std::wstring> launcher_leftovers(const std::wstring& root)
{
    std::vector<std::wstring> found;
    for (const auto& [path, state] : snapshot_tree(root)) {
        if (path.find(L"~tavril-unpack-") != std::wstring::npos)
            found.push_back(path);
    }
    return found;
}

HANDLE hold_without_delete_sharing(const std::wstring& path)
{
    // As a running program holds its image and what it has open.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

TEST(EndToEndFaults, RecordNamesThatWouldLeaveTheTargetEndTheRunBeforeTheyAreWritten)
{
    struct Case {
        const wchar_t* launcher;
        std::string message;   // what stands on standard error
    } cases[] = {
        {L"e2e_unsafe_dotdot.exe", "Error, record name '..\\x.txt' has a '..' component.\r\n"},
        {L"e2e_unsafe_dotdot_inside.exe", "Error, record name 'a\\..\\..\\x.txt' has a '..' component.\r\n"},
        {L"e2e_unsafe_dot.exe", "Error, record name '.\\x.txt' has a '.' component.\r\n"},
        {L"e2e_unsafe_empty_component.exe", "Error, record name 'a\\\\x.txt' has an empty component.\r\n"},
        {L"e2e_unsafe_trailing_separator.exe", "Error, record name 'a\\' has an empty component.\r\n"},
        {L"e2e_unsafe_leading_separator.exe", "Error, record name '\\x.txt' begins with a separator.\r\n"},
        {L"e2e_unsafe_slash.exe", "Error, record name 'a/x.txt' contains '/'.\r\n"},
        {L"e2e_unsafe_drive.exe", "Error, record name 'C:x.txt' contains ':'.\r\n"},
        {L"e2e_unsafe_stream.exe", "Error, record name 'x.txt:hidden' contains ':'.\r\n"},
        {L"e2e_unsafe_less.exe", "Error, record name 'a<b' contains '<'.\r\n"},
        {L"e2e_unsafe_greater.exe", "Error, record name 'a>b' contains '>'.\r\n"},
        {L"e2e_unsafe_quote.exe", "Error, record name 'a\"b' contains '\"'.\r\n"},
        {L"e2e_unsafe_pipe.exe", "Error, record name 'a|b' contains '|'.\r\n"},
        {L"e2e_unsafe_question.exe", "Error, record name 'a?b' contains '?'.\r\n"},
        {L"e2e_unsafe_star.exe", "Error, record name 'a*b' contains '*'.\r\n"},
        {L"e2e_unsafe_control.exe", "Error, record name 'a?b' contains a control character.\r\n"},
        {L"e2e_unsafe_trailing_dot.exe", "Error, record name 'app.exe.' has a component that ends with a dot.\r\n"},
        {L"e2e_unsafe_trailing_dot_folder.exe",
         "Error, record name 'dir.\\x.txt' has a component that ends with a dot.\r\n"},
        {L"e2e_unsafe_trailing_blank.exe",
         "Error, record name 'dir \\x.txt' has a component that ends with a blank.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.launcher));
        // One level down, so that a name reaching out of the target
        // directory would land in the scratch folder, where it is seen.
        std::wstring scratch = make_scratch_directory(L"e2e-unsafe");
        std::wstring work = scratch + L"\\work";
        CreateDirectoryW(work.c_str(), nullptr);
        Ran r = run_in(work, c.launcher);
        EXPECT_EQ(r.run.result.exit_code, 2u);
        EXPECT_EQ(r.run.result.out, "");
        EXPECT_EQ(r.run.result.err, c.message);
        // The record before it was unpacked; nothing else anywhere.
        auto tree = snapshot_tree(scratch);
        std::vector<std::wstring> paths;
        for (const auto& [path, state] : tree)
            paths.push_back(path);
        EXPECT_EQ(paths, (std::vector<std::wstring>{L"work", L"work\\unpacked", L"work\\unpacked.tavril-lock",
                                                    L"work\\unpacked\\ok.txt"}));
    }
}

TEST(EndToEndFaults, ContentThatDoesNotMatchItsChecksumLeavesTheOldFileInPlace)
{
    std::wstring scratch = make_scratch_directory(L"e2e-corrupt");
    std::wstring target = scratch + L"\\unpacked";
    CreateDirectoryW(target.c_str(), nullptr);
    write_file(target + L"\\data.txt", "the file of an earlier run");
    Ran r = run_in(scratch, L"e2e_corrupt.exe");
    EXPECT_EQ(r.run.result.exit_code, 2u);
    EXPECT_EQ(r.run.result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(r.run.result.err, "");
    EXPECT_EQ(read_file(target + L"\\data.txt"), "the file of an earlier run");
    EXPECT_EQ(launcher_leftovers(scratch), std::vector<std::wstring>());
}

TEST(EndToEndFaults, AFileTheApplicationHoldsIsKeptWhenItIsCurrent)
{
    Ran first = run_fresh(L"e2e_basic.exe", L"e2e-held");
    ASSERT_EQ(first.run.result.exit_code, 0u) << first.run.result.err;

    // The empty file is written on every run (it has no checksum to match);
    // held by the running application, it cannot be replaced, and need not.
    HANDLE empty = hold_without_delete_sharing(first.target + L"\\empty.dat");
    ASSERT_NE(empty, INVALID_HANDLE_VALUE);
    Ran again = run_in(first.scratch, L"e2e_basic.exe");
    EXPECT_EQ(again.run.result.exit_code, 0u) << again.run.result.err;
    EXPECT_EQ(again.run.result.err, "");
    EXPECT_FALSE(again.run.report.empty()) << "the application did not start";
    CloseHandle(empty);

    // A stale file held so is another matter: it cannot be brought up to
    // date, and stays as it was.
    std::wstring readme = first.target + L"\\readme.txt";
    write_file(readme, "changed by hand");
    HANDLE held = hold_without_delete_sharing(readme);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Ran stale = run_in(first.scratch, L"e2e_basic.exe");
    CloseHandle(held);
    EXPECT_EQ(stale.run.result.exit_code, 2u);
    expect_os_error_line(stale.run.result.err, "Error, couldn't replace '" + narrow_utf8(readme) + "'.");
    EXPECT_EQ(read_file(readme), "changed by hand");
    EXPECT_EQ(launcher_leftovers(first.scratch), std::vector<std::wstring>());

    Ran repaired = run_in(first.scratch, L"e2e_basic.exe");
    EXPECT_EQ(repaired.run.result.exit_code, 0u) << repaired.run.result.err;
    EXPECT_EQ(read_file(readme), read_file(fixture_app(L"basic") + L"\\readme.txt"));
}

TEST(EndToEndFaults, TemporaryFilesOfAKilledRunAreRemovedWhereTheNextRunWrites)
{
    Ran first = run_fresh(L"e2e_basic.exe", L"e2e-leftovers");
    ASSERT_EQ(first.run.result.exit_code, 0u) << first.run.result.err;
    std::wstring data = first.target + L"\\data";
    // What killed launchers left: one nobody holds, one that a launcher
    // still running holds (it cannot be deleted), and one in a folder where
    // nothing needs writing.
    write_file(data + L"\\~tavril-unpack-0000beef.tmp", "half a file");
    write_file(data + L"\\~tavril-unpack-0000cafe.tmp", "held");
    write_file(data + L"\\nested\\deep\\~tavril-unpack-0000f00d.tmp", "elsewhere");
    HANDLE held = CreateFileW((data + L"\\~tavril-unpack-0000cafe.tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // A stale file in data\ makes the next run write there.
    write_file(data + L"\\chunks.bin", "cut short");

    Ran again = run_in(first.scratch, L"e2e_basic.exe");
    CloseHandle(held);
    EXPECT_EQ(again.run.result.exit_code, 0u) << again.run.result.err;
    EXPECT_EQ(launcher_leftovers(first.target),
              (std::vector<std::wstring>{L"data\\nested\\deep\\~tavril-unpack-0000f00d.tmp",
                                         L"data\\~tavril-unpack-0000cafe.tmp"}));
    EXPECT_EQ(read_file(data + L"\\chunks.bin"), read_file(fixture_app(L"basic") + L"\\data\\chunks.bin"));
}

TEST(EndToEndFaults, StagingTreesOfDeadRunsAreRemovedWhetherOrNotTheTargetExistsLiveOnesStay)
{
    // A first run writes the whole tree beside the target and renames it
    // into place; a first run killed half-way leaves its staging tree, which
    // the next run removes, first run or not. One whose owner file is held
    // belongs to a run still going, and stays.
    struct Case {
        const char* label;
        bool target_present;
        bool owner_alive;
    } cases[] = {
        {"first run", false, false},
        {"target present", true, false},
        {"owner alive", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring scratch = make_scratch_directory(L"e2e-staging");
        if (c.target_present)
            ASSERT_EQ(run_in(scratch, L"e2e_basic.exe").run.result.exit_code, 0u);
        std::wstring leftover = scratch + L"\\unpacked.~tavril-unpack-0000beef.tmp";
        CreateDirectoryW(leftover.c_str(), nullptr);
        CreateDirectoryW((leftover + L"\\data").c_str(), nullptr);
        write_file(leftover + L"\\data\\chunks.bin", "half a file");
        write_file(leftover + L"\\readme.txt", "a whole one");
        std::wstring owner = scratch + L"\\unpacked.~tavril-unpack-0000beef.owner";
        write_file(owner, "");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.owner_alive)
            held = CreateFileW(owner.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Another target's staging is not this run's to remove.
        std::wstring other = scratch + L"\\other.~tavril-unpack-0000beef.tmp";
        CreateDirectoryW(other.c_str(), nullptr);

        Ran r = run_in(scratch, L"e2e_basic.exe");
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(r.run.result.exit_code, 0u) << r.run.result.err;
        std::vector<std::wstring> expected = {L"other.~tavril-unpack-0000beef.tmp", L"unpacked",
                                              L"unpacked.tavril-checked", L"unpacked.tavril-lock"};
        if (c.owner_alive)
            expected.insert(expected.end(), {L"unpacked.~tavril-unpack-0000beef.owner",
                                             L"unpacked.~tavril-unpack-0000beef.tmp"});
        EXPECT_EQ(top_level_entries(scratch), expected);
        if (c.owner_alive)
            EXPECT_EQ(read_file(leftover + L"\\data\\chunks.bin"), "half a file");
        EXPECT_EQ(read_file(r.target + L"\\readme.txt"), read_file(fixture_app(L"basic") + L"\\readme.txt"));
    }
}

TEST(EndToEndFaults, FilesHeldForAMomentReadOnlyOrPastTheRetries)
{
    // Scanners hold new and stale files for a moment; a stale file may be
    // marked read-only; a file the application holds without read sharing
    // cannot be checksummed, and counts as current when its size is the
    // record's. A stale file that others may read but not replace is held
    // until its new content waits beside it: only the replace's own retries
    // see it through.
    enum Hold { BRIEFLY, READ_ONLY, PAST_RETRIES, UNTIL_REPLACED };
    struct Case {
        const char* label;
        Hold hold;
        std::string content;   // what readme.txt holds before the run ("": the record's content)
        uint32_t exit_code;
    } cases[] = {
        {"stale, held for 0.6 s", BRIEFLY, "changed by hand", 0},
        {"stale, read-only", READ_ONLY, "changed by hand", 0},
        {"current, held past the retries", PAST_RETRIES, "", 0},
        {"stale, held past the retries", PAST_RETRIES, "changed by hand", 2},
        {"stale, held against replacing for a moment", UNTIL_REPLACED, "changed by hand", 0},
    };
    std::string record = read_file(fixture_app(L"basic") + L"\\readme.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ran first = run_fresh(L"e2e_basic.exe", L"e2e-held-briefly");
        ASSERT_EQ(first.run.result.exit_code, 0u) << first.run.result.err;
        std::wstring readme = first.target + L"\\readme.txt";
        if (!c.content.empty())
            write_file(readme, c.content);
        if (c.hold == READ_ONLY)
            SetFileAttributesW(readme.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.hold != READ_ONLY) {
            DWORD share = c.hold == UNTIL_REPLACED ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
            held = CreateFileW(readme.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        ProcessOptions options;
        options.current_directory = first.scratch;
        StartedProcess started =
            start_process(launcher_exe(L"e2e_basic.exe"), L"launcher", options);
        if (c.hold == BRIEFLY) {
            Sleep(600);
            CloseHandle(held);
        }
        if (c.hold == UNTIL_REPLACED) {
            // Released a moment after the new content shows up beside it (or
            // once the run is over, when it never does).
            for (int i = 0; i < 2000 && WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT; ++i) {
                if (!launcher_leftovers(first.target).empty()) {
                    Sleep(300);
                    break;
                }
                Sleep(5);
            }
            CloseHandle(held);
        }
        ProcessResult result = wait_process(started);
        if (c.hold == PAST_RETRIES)
            CloseHandle(held);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(read_file(readme), record);
        } else {
            expect_os_error_line(result.err, "Error, couldn't replace '" + narrow_utf8(readme) + "'.");
            EXPECT_EQ(read_file(readme), c.content);
        }
        EXPECT_EQ(launcher_leftovers(first.scratch), std::vector<std::wstring>());
    }
}

TEST(EndToEndFaults, AFirstRunThatFailsKeepsWhatItHadWrittenWhole)
{
    // As without staging: the files written before the failure stay in the
    // target directory for the next run; the one that failed does not.
    Ran r = run_fresh(L"e2e_corrupt.exe", L"e2e-corrupt-first");
    EXPECT_EQ(r.run.result.exit_code, 2u);
    EXPECT_EQ(r.run.result.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(top_level_entries(r.scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
    EXPECT_EQ(top_level_entries(r.target), std::vector<std::wstring>{L"ok.txt"});
    EXPECT_EQ(read_file(r.target + L"\\ok.txt"), "ok\r\n");
}
