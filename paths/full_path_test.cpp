// Making the target directory a full path: the platform's rewriting, the
// completion of relative paths, and the 4,095-character limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "paths/full_path.h"
#include "state/path_buffers.h"
#include "tests/support/expectations.h"
#include "tests/support/process_runner.h"

namespace {

std::wstring made_full(const std::wstring& path)
{
    wcscpy(target_directory, path.c_str());
    make_target_directory_full();
    return target_directory;
}

// "C:\" followed by components of "x", cut to exactly length characters.
std::wstring absolute_path_of_length(size_t length)
{
    std::wstring path = L"C:";
    while (path.size() < length)
        path += path.size() % 100 == 2 ? L'\\' : L'x';
    return path;
}

}  // namespace

TEST(MakeTargetDirectoryFull, RewritesAsThePlatformDoes)
{
    wchar_t current[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, current);
    std::wstring cwd(current, n);
    if (cwd.back() == L'\\')
        cwd.pop_back();
    struct Case {
        std::wstring input;
        std::wstring expected;
    } cases[] = {
        {L"C:\\a\\b", L"C:\\a\\b"},
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:/a/b", L"C:\\a\\b"},
        {L"cache\\app", cwd + L"\\cache\\app"},
        {L".\\cache\\..\\app", cwd + L"\\app"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(made_full(c.input), c.expected) << narrow_utf8(c.input);
}

// Makes a full path of the length given in argv[0] (an empty target
// directory for 0) and prints the length of the result.
TAVRIL_CASE(full_path_of_length)
{
    size_t length = wcstoul(argv[0], nullptr, 10);
    std::wstring path = length == 0 ? std::wstring() : absolute_path_of_length(length);
    printf("%zu", made_full(path).size());
}

TEST(MakeTargetDirectoryFull, AcceptsAtMost4095CharactersAndEndsTheProcessBeyond)
{
    expect_case_outcomes("full_path_of_length", {
        {L"4095", 0, "4095"},
        {L"4096", 3, ""},
        {L"4500", 3, ""},
        {L"0", 3, ""},     // no full path can be formed from nothing
    });
}
