// The lock that makes one unpacker per cache: a byte-range lock on a file
// beside the target directory, the same for every spelling of the
// directory's name, held until its holder ends, however it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <string>

#include "paths/long_path.h"
#include "payload/unpack_lock.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

TEST(TargetLock, ItsFileLiesBesideTheTargetDirectory)
{
    struct Case {
        const wchar_t* target;
        const wchar_t* lock;   // null: no lock file
    } cases[] = {
        {L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\App\\2.0", L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\App\\2.0.tavril-lock"},
        {L"\\\\?\\UNC\\server\\share\\App", L"\\\\?\\UNC\\server\\share\\App.tavril-lock"},
        {L"C:\\", nullptr},
        {L"App", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        wchar_t path[128];
        bool made = target_lock_path(path, c.target, 127);
        EXPECT_EQ(made, c.lock != nullptr) << narrow_utf8(c.target);
        if (made && c.lock)
            EXPECT_EQ(std::wstring(path), c.lock);
    }
    wchar_t small[12];
    EXPECT_FALSE(target_lock_path(small, L"C:\\App", 11));   // 6 + 12 units
}

// argv: target directory, event name. Takes the lock, sets the event, then
// holds the lock until it is ended from outside.
TAVRIL_CASE(hold_target_lock)
{
    long_path_form(target_directory_long, argv[0], PATH_CAPACITY);
    lock_target_directory();
    SetEvent(CreateEventW(nullptr, TRUE, FALSE, argv[1]));
    Sleep(INFINITE);
}

TEST(TargetLock, ASecondUnpackerWaitsUntilTheHolderEndsHoweverItEnds)
{
    std::wstring scratch = make_scratch_directory(L"target-lock");
    std::wstring target = scratch + L"\\Unpacked";
    std::wstring events = L"Local\\tavril-target-lock-" + std::to_wstring(GetCurrentProcessId());
    HANDLE first_locked = CreateEventW(nullptr, TRUE, FALSE, (events + L"-first").c_str());
    HANDLE second_locked = CreateEventW(nullptr, TRUE, FALSE, (events + L"-second").c_str());

    StartedProcess first = start_case("hold_target_lock", L"\"" + target + L"\" " + events + L"-first");
    ASSERT_EQ(WaitForSingleObject(first_locked, 60000), WAIT_OBJECT_0);
    // The same directory in other letters: the same lock.
    std::wstring other_spelling = scratch + L"\\UNPACKED";
    StartedProcess second = start_case("hold_target_lock", L"\"" + other_spelling + L"\" " + events + L"-second");
    EXPECT_EQ(WaitForSingleObject(second_locked, 1500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the second took the lock while the first held it";
    // Killed, with no chance to let go: the system releases the lock.
    TerminateProcess(static_cast<HANDLE>(first.process), 1);
    wait_process(first);
    EXPECT_EQ(WaitForSingleObject(second_locked, 60000), WAIT_OBJECT_0);
    TerminateProcess(static_cast<HANDLE>(second.process), 1);
    wait_process(second);
    // The lock file stays beside the target; nothing else is made.
    EXPECT_EQ(top_level_entries(scratch), std::vector<std::wstring>{L"Unpacked.tavril-lock"});
    CloseHandle(first_locked);
    CloseHandle(second_locked);
}
