// Two launchers unpacking into one target directory at once, interleaved
// deterministically through the unpacking seam: the second starts while the
// first is half-way through writing a file. Whatever the second does, the
// first must find the file whole when it is done (the moment it would start
// its child). Built twice: with the linked payload alone (the record stream)
// and with a record index (a first run then stages the whole tree).
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "paths/bounded_text.h"
#include "paths/long_path.h"
#include "payload/leftovers.h"
#include "payload/payload_format.h"
#include "payload/payload_reader.h"
#include "payload/record_index.h"
#include "payload/unpack.h"
#include "payload/unpack_lock.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

// big.bin of the linked payload: 256 KiB of 0xA5, two pieces of the writer.
const std::string big_content(8 * 32768, '\xA5');

std::wstring event_name;   // the prefix of this run's events
bool first_role = false;
bool paused = false;

HANDLE event(const wchar_t* suffix)
{
    return CreateEventW(nullptr, TRUE, FALSE, (event_name + suffix).c_str());
}

bool is_big_file(const wchar_t* path)
{
    size_t n = wcslen(path);
    return n >= 8 && wcscmp(path + n - 8, L"\\big.bin") == 0;
}

// The first launcher stops after its first piece of big.bin; the second
// stops right after it has opened big.bin for writing.
void seam(UnpackSeam point, const wchar_t* path)
{
    if (paused || !is_big_file(path))
        return;
    if (first_role ? point != SEAM_CHUNK_WRITTEN : point != SEAM_FILE_OPENED)
        return;
    paused = true;
    SetEvent(event(first_role ? L"-first-paused" : L"-second-paused"));
    WaitForSingleObject(event(first_role ? L"-first-go" : L"-second-go"), 60000);
}

// What the launcher's child would find, opening the file as a program opens
// what it loads: the file whole, or why not.
std::string state_of_big_file(const std::wstring& target)
{
    HANDLE file = CreateFileW((target + L"\\big.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot be opened: error " + std::to_string(GetLastError());
    std::string content;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        content.append(chunk, got);
    CloseHandle(file);
    if (content == big_content)
        return "whole";
    size_t zeros = 0;
    for (char c : content)
        zeros += c == '\0';
    return "damaged: " + std::to_string(content.size()) + " bytes, " + std::to_string(zeros) + " of them zero";
}

}  // namespace

// A file appears in the target directory while the tree is staged, so the
// staging directory cannot be renamed into place.
void make_target_appear(UnpackSeam point, const wchar_t* path)
{
    if (paused || point != SEAM_FILE_OPENED || !is_big_file(path))
        return;
    paused = true;
    CreateDirectoryW(target_directory, nullptr);
    HANDLE file = CreateFileW((std::wstring(target_directory) + L"\\foreign.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    CloseHandle(file);
}

// argv: target directory.
TAVRIL_CASE(unpack_with_target_appearing)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    unpack_seam = make_target_appear;
    payload_open();
    unpack_payload();
    printf("%s\n", state_of_big_file(argv[0]).c_str());
}

// argv: target directory. What every launcher does first, under the lock:
// sweeps what dead runs left beside the target.
TAVRIL_CASE(sweep_beside)
{
    long_path_form(target_directory_long, argv[0], PATH_CAPACITY);
    lock_target_directory();
    sweep_staging_leftovers(target_directory_long);
    unlock_target_directory();
}

// The stager stops once its whole tree is staged, before moving it into
// place: nothing in it is open then.
void pause_when_staged(UnpackSeam point, const wchar_t*)
{
    if (point != SEAM_TREE_STAGED)
        return;
    SetEvent(event(L"-staged"));
    WaitForSingleObject(event(L"-staged-go"), 60000);
}

// argv: target directory, event name prefix.
TAVRIL_CASE(unpack_as_stager)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    event_name = argv[1];
    unpack_seam = pause_when_staged;
    payload_open();
    unpack_payload();
    printf("%s\n", state_of_big_file(argv[0]).c_str());
}

// argv: target directory, "first" or "second", event name prefix.
TAVRIL_CASE(unpack_as)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    first_role = wcscmp(argv[1], L"first") == 0;
    event_name = argv[2];
    unpack_seam = seam;
    payload_open();
    unpack_payload();
    printf("%s\n", state_of_big_file(argv[0]).c_str());
}

TEST(UnpackConcurrency, ASecondLauncherNeverLeavesTheFirstAFileWithAHole)
{
    std::wstring target = make_scratch_directory(L"two-writers") + L"\\unpacked";
    std::wstring events = L"Local\\tavril-two-writers-" + std::to_wstring(GetCurrentProcessId());
    event_name = events;
    HANDLE first_paused = event(L"-first-paused"), first_go = event(L"-first-go");
    HANDLE second_paused = event(L"-second-paused"), second_go = event(L"-second-go");
    std::wstring common = L"\"" + target + L"\" ";

    StartedProcess first = start_case("unpack_as", common + L"first " + events);
    ASSERT_EQ(WaitForSingleObject(first_paused, 60000), WAIT_OBJECT_0) << "the first launcher never wrote big.bin";
    StartedProcess second = start_case("unpack_as", common + L"second " + events);
    // A second launcher that writes in place gets as far as opening the
    // file (and cutting it to nothing); one that waits for the first does
    // not, and the first goes on after a while.
    bool second_opened = WaitForSingleObject(second_paused, 3000) == WAIT_OBJECT_0;
    SetEvent(first_go);
    ProcessResult first_result = wait_process(first);
    SetEvent(second_go);
    ProcessResult second_result = wait_process(second);

    EXPECT_EQ(first_result.exit_code, 0u) << first_result.err;
    EXPECT_EQ(first_result.out, "whole\r\n") << (second_opened ? "the second launcher opened big.bin meanwhile" : "");
    EXPECT_EQ(second_result.exit_code, 0u) << second_result.err;
    EXPECT_EQ(second_result.out, "whole\r\n");
    for (HANDLE h : {first_paused, first_go, second_paused, second_go})
        CloseHandle(h);
}

// The record index that tavril-pack's writer compressed decodes in the
// launcher to what the record stream says, record by record; an image
// without one has none.
TEST(RecordIndex, DecodesToTheRecordsOfTheStream)
{
#ifdef TAVRIL_TEST_INDEXED
    ASSERT_TRUE(load_record_index());
#else
    ASSERT_FALSE(load_record_index());
    return;
#endif
    payload_open();
    uint32_t i = 0;
    for (;; ++i) {
        std::wstring name;
        for (wchar_t unit = 0; payload_read(&unit, 2), unit != 0;)
            name += unit;
        if (name.empty())
            break;
        uint64_t size = 0;
        uint32_t checksum = 0;
        payload_read(&size, RECORD_SIZE_FIELD);
        payload_read(&checksum, RECORD_CHECKSUM_FIELD);
        payload_skip(size);
        ASSERT_LT(i, record_index_count());
        EXPECT_EQ(index_name(record_index()[i]), name);
        EXPECT_EQ(record_index()[i].size, size);
        EXPECT_EQ(record_index()[i].checksum, checksum);
    }
    payload_close();
    EXPECT_EQ(i, record_index_count());
}

#ifdef TAVRIL_TEST_INDEXED
TEST(UnpackConcurrency, AStagedTreeThatCannotBeRenamedIsMovedFileByFile)
{
    std::wstring scratch = make_scratch_directory(L"staging-fallback");
    std::wstring target = scratch + L"\\unpacked";
    ProcessResult r = run_case("unpack_with_target_appearing", L"\"" + target + L"\"");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "whole\r\n");
    EXPECT_EQ(read_file(target + L"\\first.txt"), "first\r\n");
    // Nothing of the staging is left beside the target.
    EXPECT_EQ(top_level_entries(scratch),
              (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-checked", L"unpacked.tavril-lock"}));
}

TEST(UnpackConcurrency, ALauncherWithoutTheLockNeverLosesItsStagingToAnother)
{
    // The first launcher cannot take the lock (as when the lock file cannot
    // be opened for it) and stages its whole tree; a second one takes the
    // lock and sweeps what dead runs left beside the target. The first's
    // staging tree is alive, and must be there, whole, when it moves it into
    // place.
    std::wstring scratch = make_scratch_directory(L"unlocked-staging");
    std::wstring target = scratch + L"\\unpacked";
    HANDLE lock_file = CreateFileW((target + L".tavril-lock").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0,
                                   nullptr);
    ASSERT_NE(lock_file, INVALID_HANDLE_VALUE);
    std::wstring events = L"Local\\tavril-unlocked-staging-" + std::to_wstring(GetCurrentProcessId());
    event_name = events;
    HANDLE staged = event(L"-staged"), staged_go = event(L"-staged-go");
    StartedProcess first = start_case("unpack_as_stager", L"\"" + target + L"\" " + events);
    bool staged_whole = WaitForSingleObject(staged, 60000) == WAIT_OBJECT_0;
    CloseHandle(lock_file);
    ASSERT_TRUE(staged_whole) << "the first launcher never staged its tree";

    ProcessResult second = run_case("sweep_beside", L"\"" + target + L"\"");
    SetEvent(staged_go);
    ProcessResult first_result = wait_process(first);
    EXPECT_EQ(second.exit_code, 0u) << second.err;
    EXPECT_EQ(first_result.exit_code, 0u) << first_result.err;
    EXPECT_EQ(first_result.out, "whole\r\n");
    EXPECT_EQ(read_file(target + L"\\first.txt"), "first\r\n");
    EXPECT_EQ(top_level_entries(scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
    for (HANDLE h : {staged, staged_go})
        CloseHandle(h);
}
#endif
