// The checksum of a file already present in the target tree: its state
// ("unusable" kept apart from any CRC value), size and CRC-32, and whether
// it is current for a record, also while another process holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "payload/present_checksum.h"
#include "tests/support/process_runner.h"

namespace {

std::wstring write_file(const std::wstring& directory, const wchar_t* name, const std::string& content)
{
    std::wstring path = directory + L"\\" + name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!content.empty())
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    return path;
}

// The one four-byte content whose CRC-32 is 0.
const std::string crc_zero("\x9d\x0a\xd9\x6d", 4);

// Holds path with no sharing at all for milliseconds, from another thread.
struct Holder {
    HANDLE file;
    DWORD milliseconds;
};
DWORD WINAPI hold_for(void* argument)
{
    Holder* holder = static_cast<Holder*>(argument);
    Sleep(holder->milliseconds);
    CloseHandle(holder->file);
    return 0;
}

HANDLE hold_exclusively(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

TEST(FileChecksum, ContentAndUnusableFiles)
{
    std::wstring dir = make_scratch_directory(L"checksum");
    // Multi-megabyte content with a CRC-32 worked out by Python's zlib.crc32
    // over bytes (i * 7 + i / 256) & 0xFF for i below 3,000,000.
    std::string large(3000000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    struct Case {
        std::wstring path;
        PresentState state;
        uint64_t size;
        uint32_t crc;
    } cases[] = {
        {write_file(dir, L"digits.txt", "123456789"), PRESENT_READ, 9, 0xCBF43926u},
        // A CRC-32 of 0 is a value like any other.
        {write_file(dir, L"crc-zero.bin", crc_zero), PRESENT_READ, 4, 0u},
        {write_file(dir, L"large.bin", large), PRESENT_READ, 3000000, 0x94636928u},
        {write_file(dir, L"empty.txt", ""), PRESENT_READ, 0, 0u},
        {dir + L"\\absent.txt", PRESENT_UNUSABLE, 0, 0u},
        {dir, PRESENT_UNUSABLE, 0, 0u},   // a directory: refused at once, not retried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.path));
        PresentFile present = file_checksum(c.path.c_str());
        EXPECT_EQ(present.state, c.state);
        EXPECT_EQ(present.size, c.size);
        EXPECT_EQ(present.crc, c.crc);
    }
}

TEST(FileChecksum, WhichFilesAreCurrentForARecord)
{
    std::wstring dir = make_scratch_directory(L"current");
    std::wstring digits = write_file(dir, L"digits.txt", "123456789");
    std::wstring zero = write_file(dir, L"crc-zero.bin", crc_zero);
    std::wstring empty = write_file(dir, L"empty.txt", "");
    struct Case {
        std::wstring path;
        uint64_t size;
        uint32_t checksum;
        bool current;
    } cases[] = {
        {digits, 9, 0xCBF43926u, true},
        {digits, 9, 0xCBF43927u, false},
        {digits, 10, 0xCBF43926u, false},   // the size counts too
        {zero, 4, 0u, true},                // current like any other
        {zero, 4, 1u, false},
        {empty, 0, 0u, false},              // no content to check: written again
        {dir + L"\\absent.txt", 9, 0xCBF43926u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_holds(c.path.c_str(), c.size, c.checksum), c.current)
            << narrow_utf8(c.path) << " " << c.size << " " << c.checksum;
}

TEST(FileChecksum, FilesHeldByOthers)
{
    std::wstring dir = make_scratch_directory(L"checksum-held");
    std::wstring path = write_file(dir, L"running.exe", "123456789");
    // Like a running program's image: read sharing only for others.
    HANDLE shared = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_checksum(path.c_str()).crc, 0xCBF43926u);
    CloseHandle(shared);

    // Held for a moment, as a scanner does: read once it lets go.
    Holder brief = {hold_exclusively(path), 600};
    ASSERT_NE(brief.file, INVALID_HANDLE_VALUE);
    HANDLE thread = CreateThread(nullptr, 0, hold_for, &brief, 0, nullptr);
    PresentFile present = file_checksum(path.c_str());
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(present.state, PRESENT_READ);
    EXPECT_EQ(present.crc, 0xCBF43926u);

    // Held past the retries: current when the size is the record's.
    HANDLE held = hold_exclusively(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    present = file_checksum(path.c_str());
    EXPECT_EQ(present.state, PRESENT_HELD);
    EXPECT_EQ(present.size, 9u);
    EXPECT_TRUE(file_holds(path.c_str(), 9, 0xCBF43926u));
    EXPECT_FALSE(file_holds(path.c_str(), 8, 0xCBF43926u));
    CloseHandle(held);
}
