// The check that every name of a record index passes before the index is
// used at all (warm check, staging, files opened ahead): the names that the
// record stream refuses, an empty name, a name whose path would not fit.
#include <gtest/gtest.h>

#include <windows.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "payload/present_files.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

// An index entry naming text, as the image carries it: the name's address
// relative to the image.
RecordIndexEntry entry_named(const wchar_t* text)
{
    auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    return RecordIndexEntry{1, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text) - base)};
}

}  // namespace

TEST(IndexNames, AnIndexIsUsedOnlyWhenEveryNameIsOneTheStreamAccepts)
{
    wcscpy(target_directory_long, L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\App");
    // Static, so that they lie in the image as an index's names do.
    static const wchar_t app[] = L"App.exe", nested[] = L"data\\a.txt", dotdot[] = L"..\\x.txt",
                         slash[] = L"a/x.txt", stream[] = L"x.txt:hidden", empty[] = L"";
    static wchar_t too_long[PATH_CAPACITY];
    wmemset(too_long, L'n', PATH_CAPACITY - 40);
    struct Case {
        const wchar_t* second;   // after App.exe
        bool usable;
    } cases[] = {
        {nested, true}, {dotdot, false}, {slash, false}, {stream, false}, {empty, false}, {too_long, false},
    };
    for (const Case& c : cases) {
        std::vector<RecordIndexEntry> index = {entry_named(app), entry_named(c.second)};
        EXPECT_EQ(index_names_usable(index.data(), 2), c.usable) << narrow_utf8(std::wstring(c.second).substr(0, 20));
    }
}
