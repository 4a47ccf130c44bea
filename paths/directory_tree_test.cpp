// Directory creation for unpacked files. Every CreateDirectoryW call that
// succeeds, or finds the directory already there, adds the path to the
// known-directory list, so the entries added during a test
// tell which directories reached the file system and in what order.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "paths/directory_tree.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Entries added since the list held `from` entries.
std::vector<std::wstring> entries_since(int from)
{
    std::vector<std::wstring> entries;
    for (int i = from; i < known_directory_count(); ++i)
        entries.push_back(known_directory(i));
    return entries;
}

// Seeds the list (the home directory comes first) and returns its size.
int seeded_count()
{
    create_directory_cached(L"C:");
    return known_directory_count();
}

void create_directories_for(const std::wstring& file_path)
{
    wcscpy(target_file_path, file_path.c_str());
    create_file_directories();
}

std::wstring unmapped_drive()
{
    DWORD drives = GetLogicalDrives();
    for (int letter = 25; letter >= 3; --letter) {
        if (!(drives & (1u << letter)))
            return std::wstring(1, static_cast<wchar_t>(L'A' + letter)) + L":";
    }
    return std::wstring();
}

}  // namespace

TEST(DirectoryTree, HomeDirectoryIsTheFirstKnownDirectory)
{
    seeded_count();
    wchar_t profile[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile), S_OK);
    ASSERT_GE(known_directory_count(), 1);
    EXPECT_STREQ(known_directory(0), profile);

    // The home directory is never asked for again: no entry is added.
    int before = known_directory_count();
    create_parent_directories((std::wstring(profile) + L"\\file.txt").c_str());
    EXPECT_TRUE(entries_since(before).empty());
}

TEST(DirectoryTree, TwoFilesInOneNewDirectoryCreateItOnce)
{
    std::wstring scratch = make_scratch_directory(L"twofiles");
    int before = seeded_count();
    create_directories_for(scratch + L"\\new\\one.txt");
    create_directories_for(scratch + L"\\new\\two.txt");
    EXPECT_EQ(entries_since(before), std::vector<std::wstring>{scratch + L"\\new"});
    EXPECT_TRUE(is_directory(scratch + L"\\new"));
}

TEST(DirectoryTree, MissingChainIsCreatedFromTheDeepestExistingDirectoryDown)
{
    std::wstring scratch = make_scratch_directory(L"chain");
    int before = seeded_count();
    create_directories_for(scratch + L"\\a\\b\\c\\file.txt");
    // The climb ends at a, whose parent exists; b and c follow on the way down.
    std::vector<std::wstring> expected = {scratch + L"\\a", scratch + L"\\a\\b", scratch + L"\\a\\b\\c"};
    EXPECT_EQ(entries_since(before), expected);
    EXPECT_TRUE(is_directory(scratch + L"\\a\\b\\c"));

    // A sibling below a known directory costs one creation.
    before = known_directory_count();
    create_directories_for(scratch + L"\\a\\b\\d\\file.txt");
    EXPECT_EQ(entries_since(before), std::vector<std::wstring>{scratch + L"\\a\\b\\d"});
}

TEST(DirectoryTree, ClimbStopsAtADriveDesignator)
{
    std::wstring drive = unmapped_drive();
    ASSERT_FALSE(drive.empty());
    int before = seeded_count();
    EXPECT_TRUE(create_directory_cached(drive.c_str()));
    create_directories_for(drive + L"\\x\\y\\file.txt");
    EXPECT_TRUE(entries_since(before).empty());
    EXPECT_FALSE(is_directory(drive + L"\\x"));
}

TEST(DirectoryTree, PathDifferingInLetterCaseIsRememberedSeparately)
{
    std::wstring scratch = make_scratch_directory(L"case");
    int before = seeded_count();
    EXPECT_TRUE(create_directory_cached((scratch + L"\\Mixed").c_str()));
    EXPECT_TRUE(create_directory_cached((scratch + L"\\MIXED").c_str()));
    std::vector<std::wstring> expected = {scratch + L"\\Mixed", scratch + L"\\MIXED"};
    EXPECT_EQ(entries_since(before), expected);
}

TEST(DirectoryTree, FailureLeavesTheListUnchanged)
{
    std::wstring scratch = make_scratch_directory(L"blocked");
    std::wstring file = scratch + L"\\plain";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    int before = seeded_count();
    // Below a file nothing can be created; the file itself counts as existing.
    EXPECT_FALSE(create_directory_cached((file + L"\\sub").c_str()));
    EXPECT_TRUE(entries_since(before).empty());
    create_directories_for(file + L"\\sub\\deeper\\file.txt");
    EXPECT_EQ(entries_since(before), std::vector<std::wstring>{file});
    EXPECT_FALSE(is_directory(file + L"\\sub"));
}

TEST(DirectoryTree, PathsWithoutParentCreateNothing)
{
    int before = seeded_count();
    for (const wchar_t* path : {L"file.txt", L"\\file.txt", L""}) {
        create_directories_for(path);
        create_parent_directories(path);
    }
    EXPECT_TRUE(entries_since(before).empty());
}

// In a fresh process: creates argv[0] directories below argv[1], removes the
// first and the last behind the list's back, asks for both again and prints
// how many entries were added, whether every directory was made and whether
// the two removed ones are still gone: a directory once known is never asked
// of the file system again, however many came after it.
TAVRIL_CASE(fill_known_directories)
{
    int count = static_cast<int>(wcstoul(argv[0], nullptr, 10));
    std::wstring base = argv[1];
    int before = seeded_count();
    bool all_created = true;
    for (int i = 0; i < count; ++i) {
        std::wstring path = base + L"\\d" + std::to_wstring(i);
        all_created = create_directory_cached(path.c_str()) && is_directory(path) && all_created;
    }
    bool still_gone = true;
    for (int i : {0, count - 1}) {
        std::wstring path = base + L"\\d" + std::to_wstring(i);
        RemoveDirectoryW(path.c_str());
        still_gone = create_directory_cached(path.c_str()) && !is_directory(path) && still_gone;
    }
    printf("%d %d %d", known_directory_count() - before, all_created ? 1 : 0, still_gone ? 1 : 0);
}

TEST(DirectoryTree, ThousandsOfDirectoriesAreAllRemembered)
{
    std::wstring scratch = make_scratch_directory(L"many");
    ProcessResult r = run_case("fill_known_directories", L"3000 \"" + scratch + L"\"");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "3000 1 1");
}
