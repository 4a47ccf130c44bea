// After creating or replacing a record's file the launcher asks the file
// system what it named it: a record named by another file's short alias
// would otherwise overwrite that file under the long name. Shown at the
// placement step with the short name the file system gives a folder that is
// there, beside the target and in the staging tree; the names that the
// record stream refuses outright (a trailing dot or blank) are in the
// end-to-end table of unsafe names.
#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <string>

#include "paths/long_path.h"
#include "payload/file_placement.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

const char CONTENT[] = "record content";

}  // namespace

// argv: the target directory (long form), the record's name below it, and
// the staging directory that stands for it ("-": written beside the target).
TAVRIL_CASE(place_record)
{
    wcscpy(target_directory_long, argv[0]);
    std::wstring target = std::wstring(argv[0]) + L"\\" + argv[1];
    std::wstring staged = wcscmp(argv[2], L"-") == 0 ? L"" : std::wstring(argv[2]) + L"\\" + argv[1];
    const uint32_t size = sizeof CONTENT - 1;
    uint32_t checksum = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(CONTENT), size));
    place_file_begin(target.c_str(), staged.empty() ? nullptr : staged.c_str(), size, checksum, NOT_IN_INDEX,
                     nullptr);
    place_file_write(reinterpret_cast<const unsigned char*>(CONTENT), size);
}

TEST(KeptNames, ARecordUnderAnotherFilesShortAliasIsRefused)
{
    const std::wstring scratch = make_scratch_directory(L"kept-names");
    const std::wstring target = scratch + L"\\target", staging = scratch + L"\\staging";
    const std::wstring long_folder = L"a folder of long name";
    for (const std::wstring& tree : {target, staging}) {
        ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((tree + L"\\" + long_folder).c_str(), nullptr));
        HANDLE h = CreateFileW((tree + L"\\" + long_folder + L"\\other.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, "another record's", 16, &written, nullptr);
        CloseHandle(h);
    }
    wchar_t short_path[MAX_PATH];
    ASSERT_NE(GetShortPathNameW((target + L"\\" + long_folder).c_str(), short_path, MAX_PATH), 0u);
    const std::wstring alias = wcsrchr(short_path, L'\\') + 1;
    ASSERT_NE(alias, long_folder) << "the file system gives no short name to show";
    wchar_t target_long[PATH_CAPACITY + 1], staging_long[PATH_CAPACITY + 1];
    ASSERT_TRUE(long_path_form(target_long, target.c_str(), PATH_CAPACITY));
    ASSERT_TRUE(long_path_form(staging_long, staging.c_str(), PATH_CAPACITY));
    struct Case {
        const char* label;
        std::wstring name;
        const wchar_t* staged;
        bool refused;
    } cases[] = {
        {"the alias beside the target", alias + L"\\other.txt", L"-", true},
        {"the alias in the staging tree", alias + L"\\other.txt", staging_long, true},
        {"the long name in other letter case", L"A FOLDER of long name\\new.txt", L"-", false},
        {"the long name, staged", long_folder + L"\\new.txt", staging_long, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProcessResult r = run_case("place_record", L"\"" + std::wstring(target_long) + L"\" \"" + c.name + L"\" \"" +
                                                       c.staged + L"\"");
        if (!c.refused) {
            EXPECT_EQ(r.exit_code, 0u) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.err, "Error, record '" + narrow_utf8(c.name) + "' is named '" + narrow_utf8(long_folder) +
                             "\\other.txt' by the file system (a short alias or a trimmed name); the launcher does "
                             "not write a record under another name.\r\n");
    }
}
