// The two forms of a full path: the "\\?\" form for the file system and the
// form the user knows, for every kind of full path the target can be.
#include <gtest/gtest.h>

#include <string>

#include "paths/long_path.h"
#include "tests/support/process_runner.h"

TEST(LongPath, FormsOfEveryKindOfFullPath)
{
    struct Case {
        const wchar_t* full;        // as GetFullPathNameW gives it
        const wchar_t* long_form;   // for the file system
        bool root;                  // a volume root
    } cases[] = {
        {L"C:\\Users\\Ann\\AppData\\Local\\App", L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\App", false},
        {L"z:\\tmp", L"\\\\?\\z:\\tmp", false},
        {L"C:\\", L"\\\\?\\C:\\", false},
        {L"C:", L"C:", true},
        {L"\\\\server\\share\\cache\\App", L"\\\\?\\UNC\\server\\share\\cache\\App", false},
        {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share", true},
        {L"\\\\server", L"\\\\?\\UNC\\server", false},
        // Already in the long form, or a device path: taken as they are.
        {L"\\\\?\\C:\\App", L"\\\\?\\C:\\App", false},
        {L"\\\\?\\C:", L"\\\\?\\C:", true},
        {L"\\\\?\\UNC\\server\\share\\App", L"\\\\?\\UNC\\server\\share\\App", false},
        {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share", true},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.full));
        wchar_t out[64];
        ASSERT_TRUE(long_path_form(out, c.full, 63));
        EXPECT_EQ(std::wstring(out), c.long_form);
        EXPECT_EQ(is_volume_root(c.full), c.root);
        EXPECT_EQ(is_volume_root(out), c.root);
        // Back as the user knows it: the path given, unless it came in the
        // long form already.
        wchar_t shown[64];
        std::wstring expected = c.full;
        if (expected.rfind(L"\\\\?\\UNC\\", 0) == 0)
            expected = L"\\\\" + expected.substr(8);
        else if (expected.rfind(L"\\\\?\\", 0) == 0)
            expected = expected.substr(4);
        EXPECT_EQ(std::wstring(user_path_form(out, shown, 63)), expected);
    }
}

TEST(LongPath, AFormThatWouldNotFitIsRefused)
{
    wchar_t out[19];
    EXPECT_TRUE(long_path_form(out, L"C:\\abcdefghijk", 18));      // 4 + 14 units
    EXPECT_FALSE(long_path_form(out, L"C:\\abcdefghijkl", 18));    // 4 + 15
    EXPECT_FALSE(long_path_form(out, L"\\\\s\\share\\abcd", 18));   // 8 + 12
}
