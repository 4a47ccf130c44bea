// A first run stages the whole tree and fails half-way: what it moves into
// place must be whole. The linked payload, with its record index: ok.txt,
// data.txt whose content does not match its checksum, after.txt.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "paths/bounded_text.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

namespace {

bool ends_with(const wchar_t* path, const wchar_t* name)
{
    size_t n = wcslen(path), m = wcslen(name);
    return n >= m && wcscmp(path + n - m, name) == 0;
}

// Once ok.txt is handed over, the decoding thread waits until the writer,
// with nothing to write meanwhile, has opened after.txt ahead in the staging
// directory; then data.txt comes and fails.
void wait_until_opened_ahead(UnpackSeam point, const wchar_t* path)
{
    if (point != SEAM_RECORD_HANDED || !ends_with(path, L"\\ok.txt"))
        return;
    std::wstring target = target_directory;
    std::wstring parent = target.substr(0, target.rfind(L'\\'));
    for (int i = 0; i < 1000; ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((target + L".~tavril-unpack-*.tmp").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            std::wstring staged = parent + L"\\" + found.cFileName + L"\\after.txt";
            if (GetFileAttributesW(staged.c_str()) != INVALID_FILE_ATTRIBUTES) {
                fprintf(stderr, "after.txt opened ahead\n");
                return;
            }
        }
        Sleep(10);
    }
}

}  // namespace

// argv: target directory.
TAVRIL_CASE(unpack_failing_first_run)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    unpack_seam = wait_until_opened_ahead;
    payload_open();
    unpack_payload();
}

TEST(StagedFailure, AFailingFirstRunMovesOnlyWholeFilesIntoPlace)
{
    std::wstring scratch = make_scratch_directory(L"staged-failure");
    std::wstring target = scratch + L"\\unpacked";
    ProcessResult r = run_case("unpack_failing_first_run", L"\"" + target + L"\"");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "Error, couldn't decode attached data.\r\n");
    ASSERT_EQ(r.err, "after.txt opened ahead\r\n") << "the case did not come about";
    // The file opened ahead got no content: it must not stand under its
    // record's name, nor anything of the staging beside the target.
    EXPECT_EQ(top_level_entries(target), std::vector<std::wstring>{L"ok.txt"});
    EXPECT_EQ(read_file(target + L"\\ok.txt"), "ok\r\n");
    EXPECT_EQ(top_level_entries(scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
}
