// Environment variables by narrow name. Variables set in this process use
// names no other test reads and are removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>

#include "paths/environment.h"
#include "tests/support/process_runner.h"

// Removes the test's variable however the test ends.
class Environment : public testing::Test {
protected:
    static constexpr const char* NAME = "TAVRIL_TEST_ENVIRONMENT";
    static constexpr const wchar_t* WIDE_NAME = L"TAVRIL_TEST_ENVIRONMENT";
    // Null removes the variable, so a value inherited from the parent process cannot reach a test.
    void SetUp() override { SetEnvironmentVariableW(WIDE_NAME, nullptr); }
    void TearDown() override { SetEnvironmentVariableW(WIDE_NAME, nullptr); }

    // Reads through the platform, not the code under test. A length of 0 covers both unset and
    // empty, so either gives "<absent>".
    static std::wstring platform_value()
    {
        // Static keeps 80,000 bytes off the stack; each call overwrites it, hence the returned
        // string is a copy.
        static wchar_t value[40000];
        DWORD n = GetEnvironmentVariableW(WIDE_NAME, value, 40000);
        return n == 0 || n >= 40000 ? L"<absent>" : std::wstring(value, n);
    }
};

TEST_F(Environment, ReadsACopyAndTakesEmptyOrUnsetAsAbsent)
{
    EXPECT_EQ(get_environment_copy(NAME), nullptr);

    SetEnvironmentVariableW(WIDE_NAME, L"");
    EXPECT_EQ(get_environment_copy(NAME), nullptr);

    // The t ends the hex escape because it is no hex digit; a letter from a to f there would be
    // read as part of the character code.
    SetEnvironmentVariableW(WIDE_NAME, L"C:\\Users\\\x00e9t\x00e9");
    wchar_t* copy = get_environment_copy(NAME);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, L"C:\\Users\\\x00e9t\x00e9");
    // A copy, not a view of something the next read overwrites.
    SetEnvironmentVariableW(WIDE_NAME, L"other");
    EXPECT_STREQ(copy, L"C:\\Users\\\x00e9t\x00e9");
    free(copy);
}

TEST_F(Environment, LongValuesComeBackWhole)
{
    // 32,766 units: the longest value every platform here keeps whole.
    std::wstring longest(ENVIRONMENT_VALUE_UNITS - 2, L'v');
    // A different last unit shows a value that lost or shifted its end.
    longest.back() = L'!';
    ASSERT_TRUE(SetEnvironmentVariableW(WIDE_NAME, longest.c_str()));
    wchar_t* copy = get_environment_copy(NAME);
    // Stops the test here on null, which wcslen below must not be given.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(wcslen(copy), longest.size());
    // Compared as a bool so that a failure does not print both 32,766-unit texts.
    EXPECT_TRUE(longest == copy);
    free(copy);
}

TEST_F(Environment, SetsAndRemoves)
{
    EXPECT_TRUE(set_environment_value(NAME, L"a value"));
    EXPECT_EQ(platform_value(), L"a value");
    set_environment_value(NAME, nullptr);
    EXPECT_EQ(platform_value(), L"<absent>");
}

TEST_F(Environment, NumbersAreSignedDecimal)
{
    // The last row is written as a subtraction because 2147483648 does not fit a 32-bit long
    // before the minus applies.
    struct Case {
        long number;
        const wchar_t* text;
    } cases[] = {
        {0, L"0"},
        {4242, L"4242"},
        {-1, L"-1"},
        {2147483647L, L"2147483647"},
        {-2147483647L - 1, L"-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(set_environment_number(NAME, c.number));
        EXPECT_EQ(platform_value(), c.text) << c.number;
    }
}

// Arguments: operation, name length. The name is made of 'X's; prints what
// the operation saw or did.
TAVRIL_CASE(environment_name)
{
    std::string name(wcstoul(argv[1], nullptr, 10), 'X');
    std::wstring wide_name(name.begin(), name.end());
    // Set through the platform, which takes a 40-character name, so only the operation below can
    // end the process.
    SetEnvironmentVariableW(wide_name.c_str(), L"seen");
    std::wstring operation = argv[0];
    if (operation == L"get") {
        wchar_t* value = get_environment_copy(name.c_str());
        printf("%ls", value ? value : L"<absent>");
    } else if (operation == L"set") {
        set_environment_value(name.c_str(), L"set");
    } else if (operation == L"number") {
        set_environment_number(name.c_str(), 7);
    } else {
        exit(120);
    }
    // Stays empty if the variable cannot be read.
    wchar_t after[16] = L"";
    GetEnvironmentVariableW(wide_name.c_str(), after, 16);
    // The space parts the two readings: "get" prints "seen seen", while "set" prints nothing
    // itself and leaves " set".
    printf(" %ls", after);
}

// With 39 X's the name fills the buffer and its terminator takes the last unit; the 40th finds no
// capacity remaining and the process ends with status 3 before anything is printed. Hence each row
// runs in a child process.
TEST(EnvironmentName, ThirtyNineCharactersFitFortyEndTheProcess)
{
    struct Case {
        const wchar_t* arguments;
        uint32_t status;
        const char* out;
    } cases[] = {
        {L"get 39", 0, "seen seen"},
        {L"set 39", 0, " set"},
        {L"number 39", 0, " 7"},
        {L"get 40", 3, ""},
        {L"set 40", 3, ""},
        {L"number 40", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow_utf8(c.arguments));
        ProcessResult r = run_case("environment_name", c.arguments);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}
