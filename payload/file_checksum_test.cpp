// The checksum of a file already present in the target directory: CRC-32
// of its content, 0 for "no usable file", 1 for a real 0.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "payload/unpack.h"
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
        uint32_t expected;
    } cases[] = {
        {write_file(dir, L"digits.txt", "123456789"), 0xCBF43926u},
        // The one four-byte content whose CRC-32 is 0: it must not read as absent.
        {write_file(dir, L"crc-zero.bin", std::string("\x9d\x0a\xd9\x6d", 4)), 1u},
        {write_file(dir, L"large.bin", large), 0x94636928u},
        {write_file(dir, L"empty.txt", ""), 0u},       // cannot be mapped
        {dir + L"\\absent.txt", 0u},
        {dir, 0u},                                     // a directory
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_checksum(c.path.c_str()), c.expected) << narrow_utf8(c.path);
}

TEST(FileChecksum, FileHeldOpenByOthers)
{
    std::wstring dir = make_scratch_directory(L"checksum-open");
    std::wstring path = write_file(dir, L"running.exe", "123456789");
    // Like a running program's image: read sharing only for others.
    HANDLE shared = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_checksum(path.c_str()), 0xCBF43926u);
    CloseHandle(shared);

    HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(file_checksum(path.c_str()), 0u);
    CloseHandle(exclusive);
}
