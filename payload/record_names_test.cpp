// The launcher's own check of record names, beside the end-to-end table of
// refused names: the names it must keep accepting, and the name of the lock
// that one target directory's unpackers share.
#include <gtest/gtest.h>

#include <string>

#include "payload/record_names.h"
#include "payload/unpack_lock.h"

namespace {

std::wstring lock_name(const wchar_t* directory)
{
    wchar_t name[TARGET_LOCK_NAME_UNITS];
    target_lock_name(directory, name);
    return name;
}

}  // namespace

TEST(RecordNames, AcceptsEveryNameAFolderCanCarry)
{
    for (const wchar_t* name : {L"App.exe", L"a\\b\\c.txt", L"..a", L"a..", L"...", L".hidden", L"x.",
                                L"trailing blank ", L"caf\u00e9\\\u65e5\u672c.txt", L"\U0001F600.png", L"con.txt",
                                L"a b\\c d"})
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
    };
    for (const Case& c : cases)
        EXPECT_STREQ(record_name_problem(c.name), c.problem) << std::string(c.name, c.name + wcslen(c.name));
}

TEST(TargetLock, OneNamePerDirectoryWhateverItsLetterCase)
{
    std::wstring name = lock_name(L"C:\\Users\\Ann\\AppData\\Local\\Veldora\\App\\2.0");
    EXPECT_EQ(name.rfind(L"Local\\Tavril-Unpack-", 0), 0u);
    EXPECT_EQ(name.size(), TARGET_LOCK_NAME_UNITS - 1);
    EXPECT_EQ(lock_name(L"c:\\users\\ann\\appdata\\local\\VELDORA\\app\\2.0"), name);
    EXPECT_EQ(lock_name(L"C:\\Users\\Ann\\AppData\\Local\\Veldora\\\u00c9t\u00e9"),
              lock_name(L"C:\\Users\\Ann\\AppData\\Local\\Veldora\\\u00e9T\u00c9"));
    EXPECT_NE(lock_name(L"C:\\Users\\Ann\\AppData\\Local\\Veldora\\App\\2.1"), name);
    EXPECT_NE(lock_name(L"C:\\Users\\Bob\\AppData\\Local\\Veldora\\App\\2.0"), name);
}
