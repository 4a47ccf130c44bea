// The launcher's own check of record names, beside the end-to-end table of
// refused names: the names it must keep accepting.
#include <gtest/gtest.h>

#include <string>

#include "payload/record_names.h"

TEST(RecordNames, AcceptsEveryNameAFolderCanCarry)
{
    for (const wchar_t* name : {L"App.exe", L"a\\b\\c.txt", L"..a", L".hidden", L"caf\u00e9\\\u65e5\u672c.txt",
                                L"\U0001F600.png", L"con.txt", L"a b\\c d", L" leading blank"})
        EXPECT_EQ(record_name_problem(name), nullptr) << std::string(name, name + wcslen(name));
}

TEST(RecordNames, RefusesWhatWouldLeaveTheTargetDirectory)
{
    struct Case {
        const wchar_t* name;
        const char* problem;
    } cases[] = {
        {L"..", "has a '..' component"},
        {L".", "has a '.' component"},
        {L"a\\.", "has a '.' component"},
        {L"a\\..", "has a '..' component"},
        {L"\\\\server\\share\\x", "begins with a separator"},
        {L"a\\\\b", "has an empty component"},
        {L"\x1f", "contains a control character"},
        // Windows trims these: the file would stand under another name.
        {L"app.exe.", "has a component that ends with a dot"},
        {L"dir.\\x", "has a component that ends with a dot"},
        {L"a..", "has a component that ends with a dot"},
        {L"...", "has a component that ends with a dot"},
        {L"trailing blank ", "has a component that ends with a blank"},
        {L"dir \\x", "has a component that ends with a blank"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(record_name_problem(c.name), c.problem) << std::string(c.name, c.name + wcslen(c.name));
}
