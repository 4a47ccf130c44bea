// Sweeps of what dead runs left: staging trees and temporary files go,
// whatever they hold, unless a live owner holds them; nothing outside the
// leftover ever changes. Links inside leftovers are set by the host
// (tests/check_sweep_links.sh): wine cannot make them.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths/long_path.h"
#include "payload/leftovers.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

// The handle is closed before returning, so nothing holds the file unless a test opens it again. A
// failed ASSERT_NE leaves only this function: the calling test runs on with the failure recorded.
void write(const std::wstring& path, const std::string& content, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << narrow_utf8(path);
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
}

// The sweeps and take_owner_file want long-form paths; the set-up here uses plain ones. The result
// is a copy, so it outlives the buffer. A failure is an EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::wstring long_form(const std::wstring& path)
{
    PathBuffer out;
    EXPECT_TRUE(long_path_form(out, path.c_str(), PATH_CAPACITY));
    return out;
}

// Every path below root, relative, with the content of each file.
void list_tree(const std::wstring& root, const std::wstring& relative, std::vector<std::string>& out)
{
    // relative starts empty and gains "\" and a name at each level, so lines read like
    // "\outside\keep.txt" wherever root is.
    for (const std::wstring& name : top_level_entries(root + relative)) {
        std::wstring path = relative + L"\\" + name;
        DWORD attributes = GetFileAttributesW((root + path).c_str());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A directory gets a line of its own, ending in "\", so one that was emptied but not
            // removed still shows.
            out.push_back(narrow_utf8(path) + "\\");
            list_tree(root, path, out);
        } else {
            out.push_back(narrow_utf8(path) + ": " + read_file(root + path));
        }
    }
}
std::vector<std::string> tree(const std::wstring& root)
{
    std::vector<std::string> out;
    list_tree(root, L"", out);
    return out;
}

// Held as a running program or a scanner holds a file: others may read it.
HANDLE hold(const std::wstring& path)
{
    // Sharing for reading lets the walk's first open (HOLD) succeed, but without FILE_SHARE_DELETE
    // the TAKE open, which asks for DELETE, is refused. The caller closes the handle.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Each case sweeps once and compares the whole scratch tree, then lets go of what it held and
// sweeps again. The target "unpacked" is never created: the sweep uses it only as the start of the
// names it looks for.
TEST(Leftovers, DeadStagingTreesGoWhateverTheyHoldLiveOnesStay)
{
    enum Scene { NESTED_READ_ONLY, HELD_FILE, LIVE_OWNER, DEAD_OWNER_FILE };
    struct Case {
        const char* label;
        Scene scene;
        std::vector<std::string> left;   // what stays beside the target, besides outside\ and its file
    } cases[] = {
        {"a nested tree with read-only entries", NESTED_READ_ONLY, {}},
        {"a file held inside", HELD_FILE,
         {"\\unpacked.~tavril-unpack-dead.tmp\\", "\\unpacked.~tavril-unpack-dead.tmp\\data\\",
          "\\unpacked.~tavril-unpack-dead.tmp\\data\\held.bin: held"}},
        {"a live owner", LIVE_OWNER,
         {"\\unpacked.~tavril-unpack-live.owner: ", "\\unpacked.~tavril-unpack-live.tmp\\",
          "\\unpacked.~tavril-unpack-live.tmp\\data\\", "\\unpacked.~tavril-unpack-live.tmp\\data\\a.txt: a",
          "\\unpacked.~tavril-unpack-live.tmp\\readme.txt: readme"}},
        {"an owner file its dead owner left", DEAD_OWNER_FILE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring scratch = make_scratch_directory(L"leftovers");
        CreateDirectoryW((scratch + L"\\outside").c_str(), nullptr);
        write(scratch + L"\\outside\\keep.txt", "keep");
        // Another target's leftover is not this sweep's.
        std::wstring other = scratch + L"\\other.~tavril-unpack-dead.tmp";
        CreateDirectoryW(other.c_str(), nullptr);
        // The id is only text to the sweep. What makes an owner live is the open handle on its
        // owner file.
        const wchar_t* id = c.scene == LIVE_OWNER ? L"live" : L"dead";
        std::wstring leftover = scratch + L"\\unpacked.~tavril-unpack-" + id + L".tmp";
        std::wstring owner = scratch + L"\\unpacked.~tavril-unpack-" + id + L".owner";
        CreateDirectoryW(leftover.c_str(), nullptr);
        CreateDirectoryW((leftover + L"\\data").c_str(), nullptr);
        HANDLE held = INVALID_HANDLE_VALUE;
        void* live_owner = nullptr;
        switch (c.scene) {
        case NESTED_READ_ONLY:
            CreateDirectoryW((leftover + L"\\data\\deep").c_str(), nullptr);
            // The mark does not hinder the handle that creates the file, so the content can still
            // be written. Deleting it later works only because delete_open_entry clears the mark
            // first.
            write(leftover + L"\\data\\deep\\locked.txt", "read-only", FILE_ATTRIBUTE_READONLY);
            write(leftover + L"\\readme.txt", "readme", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
            // A directory can carry the mark too, and goes through the same clearing once it is
            // empty.
            SetFileAttributesW((leftover + L"\\data\\deep").c_str(), FILE_ATTRIBUTE_READONLY);
            break;
        case HELD_FILE:
            write(leftover + L"\\data\\held.bin", "held");
            // The walk enters the tree and data\, fails to take held.bin and stops, so all three
            // stay. With one entry per level the result does not depend on listing order. No owner
            // file is expected: the sweep finds none, creates its own and deletes it on release.
            held = hold(leftover + L"\\data\\held.bin");
            break;
        case LIVE_OWNER:
            write(leftover + L"\\data\\a.txt", "a");
            write(leftover + L"\\readme.txt", "readme");
            // Opened with no sharing, so the sweep's own take_owner_file returns null and the tree
            // is passed over. The owner file, which the pattern also matches, cannot be taken
            // either.
            live_owner = take_owner_file(long_form(owner).c_str(), true);
            ASSERT_NE(live_owner, nullptr);
            break;
        case DEAD_OWNER_FILE:
            // Listed before the tree, this file is removed by itself and the sweep makes a new one
            // to hold; listed after, it is taken over and deleted on release. Both are gone either
            // way.
            write(owner, "");
            write(leftover + L"\\data\\a.txt", "a");
            break;
        }
        sweep_staging_leftovers(long_form(scratch + L"\\unpacked").c_str());
        std::vector<std::string> expected = {"\\other.~tavril-unpack-dead.tmp\\", "\\outside\\",
                                             "\\outside\\keep.txt: keep"};
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> found = tree(scratch);
        // Both lists are sorted because the order of a directory listing is not what is tested.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        // Null, as in every scene but LIVE_OWNER, does nothing. There it also deletes the owner
        // file, so the next sweep meets a tree without one.
        release_owner_file(live_owner);
        // Once nobody holds it, the next sweep takes it.
        sweep_staging_leftovers(long_form(scratch + L"\\unpacked").c_str());
        EXPECT_EQ(top_level_entries(scratch), (std::vector<std::wstring>{L"other.~tavril-unpack-dead.tmp", L"outside"}));
    }
}

TEST(Leftovers, TemporaryFilesGoUnlessTheirRunHoldsThem)
{
    std::wstring dir = make_scratch_directory(L"temporary");
    write(dir + L"\\~tavril-unpack-dead.tmp", "half a file");
    write(dir + L"\\~tavril-unpack-readonly.tmp", "half a file", FILE_ATTRIBUTE_READONLY);
    write(dir + L"\\~tavril-unpack-live.tmp", "being written");
    write(dir + L"\\~tavril-unpack-writing.tmp", "being written");
    write(dir + L"\\kept.txt", "not a leftover");
    // Matches the name pattern, but sweep_temporary_files skips directories, so it must stay.
    CreateDirectoryW((dir + L"\\~tavril-unpack-folder.tmp").c_str(), nullptr);
    HANDLE live = hold(dir + L"\\~tavril-unpack-live.tmp");
    // Without this handle the file would count as dead and be swept, so the test stops here.
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    // Held as a launcher's writer holds its file: shared for deleting, so
    // that it can be moved into place while held. Only the sweep's own
    // refusal to share keeps it from taking this one.
    HANDLE writing = CreateFileW((dir + L"\\~tavril-unpack-writing.tmp").c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writing, INVALID_HANDLE_VALUE);
    sweep_temporary_files(long_form(dir).c_str());
    // Both handles stay open across the sweep. Closing them deletes nothing, so the two files
    // still show in the listing.
    CloseHandle(live);
    CloseHandle(writing);
    EXPECT_EQ(top_level_entries(dir), (std::vector<std::wstring>{L"kept.txt", L"~tavril-unpack-folder.tmp",
                                                                 L"~tavril-unpack-live.tmp", L"~tavril-unpack-writing.tmp"}));
}

TEST(Leftovers, AnOwnerFileIsHadByOneRunAtATime)
{
    std::wstring dir = make_scratch_directory(L"owner");
    std::wstring owner = long_form(dir + L"\\t.~tavril-unpack-x.owner");
    void* first = take_owner_file(owner.c_str(), true);
    ASSERT_NE(first, nullptr);
    // CREATE_NEW fails because the file exists, whether or not anyone holds it.
    EXPECT_EQ(take_owner_file(owner.c_str(), true), nullptr);
    // This call goes the other way, opening the existing file, and fails only because the first
    // handle shares nothing.
    EXPECT_EQ(take_owner_file(owner.c_str(), false), nullptr);
    release_owner_file(first);
    EXPECT_TRUE(top_level_entries(dir).empty());
    // One that a dead owner left is taken over, and goes with its taker.
    write(dir + L"\\t.~tavril-unpack-x.owner", "");
    // create_new must be false here: with true, the file left behind would make the call fail.
    void* taken = take_owner_file(owner.c_str(), false);
    ASSERT_NE(taken, nullptr);
    release_owner_file(taken);
    EXPECT_TRUE(top_level_entries(dir).empty());
}

// argv: a leftover tree, "stop" or "go": whether the launcher's application
// has ended (and the removals been stopped) before the tree's walk begins.
TAVRIL_CASE(remove_tree)
{
    if (wcscmp(argv[1], L"stop") == 0)
        stop_leftover_removal();
    printf("%s\n", remove_leftover_tree(long_form(argv[0]).c_str()) ? "removed" : "left");
}

// A stopped removal ends its walk at the next entry, whatever the tree
// holds: the launcher can end with its application, and the rest stays
// whole for a later run.
TEST(Leftovers, AStoppedRemovalLeavesTheTreeForALaterRun)
{
    struct {
        const wchar_t* mode;
        const char* out;
        bool stays;
    } cases[] = {{L"go", "removed\r\n", false}, {L"stop", "left\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.mode));
        std::wstring scratch = make_scratch_directory(L"stopped");
        std::wstring old = scratch + L"\\1.0";
        CreateDirectoryW(old.c_str(), nullptr);
        CreateDirectoryW((old + L"\\data").c_str(), nullptr);
        write(old + L"\\data\\a.txt", "a");
        write(old + L"\\app.exe", "app");
        const std::vector<std::string> before = tree(scratch);
        ProcessResult r = run_case("remove_tree", L"\"" + old + L"\" " + c.mode);
        ASSERT_EQ(r.exit_code, 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(tree(scratch), c.stays ? before : std::vector<std::string>{});
    }
}
