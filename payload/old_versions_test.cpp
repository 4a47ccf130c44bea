// Removing old versions when the removing launcher is killed half-way: the
// folder is already out of the way under a name no version has, and the
// next launcher that keeps versions sweeps what it left.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths/long_path.h"
#include "payload/leftovers.h"
#include "payload/old_versions.h"
#include "payload/unpack_seam.h"
#include "payload/version_marker.h"
#include "state/path_buffers.h"
#include "state/version_marker_name.h"
#include "tests/support/process_runner.h"

namespace {

enum : uint32_t { KILLED_AFTER_SET_ASIDE = 91 };

// Points the run at target (a full path) as the main sequence does.
void aim_at(const std::wstring& target)
{
    ASSERT_LT(target.size(), size_t(PATH_CAPACITY));
    wcscpy(target_directory, target.c_str());
    ASSERT_TRUE(long_path_form(target_directory_long, target_directory, PATH_CAPACITY));
}

void make_version(const std::wstring& folder, const std::string& content)
{
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\data").c_str(), nullptr));
    HANDLE h = CreateFileW((folder + L"\\data\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    aim_at(folder);
    ASSERT_TRUE(write_version_marker(target_directory_long));
}

std::vector<std::string> entries(const std::wstring& directory)
{
    std::vector<std::string> names;
    for (const std::wstring& name : top_level_entries(directory))
        names.push_back(narrow_utf8(name));
    return names;
}

}  // namespace

TAVRIL_CASE(removal_killed_after_set_aside)
{
    aim_at(argv[0]);
    unpack_seam = [](UnpackSeam point, const wchar_t*) {
        if (point == SEAM_VERSION_SET_ASIDE)
            TerminateProcess(GetCurrentProcess(), KILLED_AFTER_SET_ASIDE);
    };
    keep_recent_versions(1);
    exit(0);
}

TEST(OldVersions, ARemovalKilledHalfWayLeavesNoVersionAndTheNextStartSweepsIt)
{
    const std::wstring versions = make_scratch_directory(L"old-versions-killed");
    make_version(versions + L"\\1.0.0.0", "old");
    make_version(versions + L"\\2.0.0.0", "current");

    ProcessResult killed = run_case("removal_killed_after_set_aside", L"\"" + versions + L"\\2.0.0.0\"");
    ASSERT_EQ(killed.exit_code, uint32_t(KILLED_AFTER_SET_ASIDE)) << killed.err;
    // The old folder is whole under a leftover's name, held by no one; no
    // folder is left under a version's name but the current one.
    std::vector<std::string> left = entries(versions);
    ASSERT_EQ(left.size(), 4u) << ::testing::PrintToString(left);
    EXPECT_EQ(left[0], "1.0.0.0.tavril-lock");
    EXPECT_EQ(left[1], "2.0.0.0");
    EXPECT_EQ(left[2].rfind("~tavril-removing-", 0), 0u) << left[2];
    EXPECT_EQ(left[2].substr(left[2].size() - 6), ".owner");
    EXPECT_EQ(left[3], left[2].substr(0, left[2].size() - 6) + ".tmp");
    const std::wstring set_aside = versions + L"\\" + widen_utf8(left[3]);
    EXPECT_EQ(read_file(set_aside + L"\\data\\file.txt"), "old");
    EXPECT_FALSE(read_file(set_aside + L"\\" VERSION_MARKER_NAME).empty());

    // The next start takes the dead leftover away, with the lock file of
    // the folder that went, and nothing else.
    aim_at(versions + L"\\2.0.0.0");
    keep_recent_versions(1);
    EXPECT_EQ(entries(versions), (std::vector<std::string>{"2.0.0.0"}));
    EXPECT_EQ(entries(versions + L"\\2.0.0.0"), (std::vector<std::string>{"data", VERSION_MARKER_NAME}));
}

// Lock files and records of checked files beside the versions: the sweep
// takes those of a folder that is gone, once nobody has the lock file open,
// and nothing else.
TEST(OldVersions, TheSweepTakesOnlyTheDeadRecordsOfAFolderThatIsGone)
{
    const std::wstring versions = make_scratch_directory(L"old-versions-records");
    make_version(versions + L"\\2.0.0.0", "current");
    ASSERT_TRUE(CreateDirectoryW((versions + L"\\5.0.0.0").c_str(), nullptr));
    struct Entry {
        const wchar_t* name;
        bool stays;
        const char* why;
    } table[] = {
        {L"1.0.0.0.tavril-lock", false, "its folder is gone, nobody has it open"},
        {L"1.0.0.0.tavril-checked", false, "the record of that folder"},
        {L"3.0.0.0.tavril-lock", true, "open elsewhere: a first start whose folder is not yet in place"},
        {L"3.0.0.0.tavril-checked", true, "the record of a lock file that stays"},
        {L"5.0.0.0.tavril-lock", true, "its folder is there (of no version: another product's, say)"},
        {L"6.0.0.0.tavril-checked", true, "a record without a lock file to vouch that nobody uses it"},
        {L"notes.txt", true, "no lock file's name"},
    };
    for (const Entry& e : table) {
        HANDLE h = CreateFileW((versions + L"\\" + e.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    HANDLE held = CreateFileW((versions + L"\\3.0.0.0.tavril-lock").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    aim_at(versions + L"\\2.0.0.0");
    keep_recent_versions(1);
    CloseHandle(held);
    const std::vector<std::string> left = entries(versions);
    for (const Entry& e : table) {
        bool there = std::find(left.begin(), left.end(), narrow_utf8(e.name)) != left.end();
        EXPECT_EQ(there, e.stays) << narrow_utf8(e.name) << ": " << e.why;
    }
}

// The application ends (and the removal is stopped) just as the first old
// version is set aside.
TAVRIL_CASE(removal_stopped_after_set_aside)
{
    aim_at(argv[0]);
    unpack_seam = [](UnpackSeam point, const wchar_t*) {
        if (point == SEAM_VERSION_SET_ASIDE)
            stop_leftover_removal();
    };
    keep_recent_versions(1);
}

// A removal stopped half-way ends where it is: the version set aside stays
// whole for a later start, and no other version is touched.
TEST(OldVersions, ARemovalStoppedHalfWayTouchesNothingMore)
{
    const std::wstring versions = make_scratch_directory(L"old-versions-stopped");
    make_version(versions + L"\\1.0.0.0", "old");
    make_version(versions + L"\\1.5.0.0", "old");
    make_version(versions + L"\\2.0.0.0", "current");
    ProcessResult r = run_case("removal_stopped_after_set_aside", L"\"" + versions + L"\\2.0.0.0\"");
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::string> versions_left, set_aside;
    for (const std::string& name : entries(versions)) {
        if (name.rfind("~tavril-removing-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            set_aside.push_back(name);
        else if (name.find(".tavril-") == std::string::npos)
            versions_left.push_back(name);
    }
    ASSERT_EQ(set_aside.size(), 1u) << ::testing::PrintToString(entries(versions));
    EXPECT_EQ(read_file(versions + L"\\" + widen_utf8(set_aside[0]) + L"\\data\\file.txt"), "old");
    ASSERT_EQ(versions_left.size(), 2u) << ::testing::PrintToString(entries(versions));
    EXPECT_EQ(versions_left[1], "2.0.0.0");
    EXPECT_EQ(read_file(versions + L"\\" + widen_utf8(versions_left[0]) + L"\\data\\file.txt"), "old");
}
