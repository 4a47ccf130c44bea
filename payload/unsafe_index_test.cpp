// A record index with a name the launcher refuses ("..\x.txt", an empty
// file), as only a damaged or hand-made launcher has: the index is not used
// at all, so the record stream reports the name where it stands, and nothing
// is written by it, not even the empty file a warm start writes by the
// index alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "paths/bounded_text.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

// argv: target directory.
TAVRIL_CASE(unpack_unsafe_index)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    payload_open();
    unpack_payload();
}

TEST(UnsafeIndex, AnIndexNamingAPlaceOutsideIsNotUsed)
{
    // Warm: ok.txt is current, so by the index alone the run would write
    // the empty file and be done.
    struct Case {
        const char* label;
        bool warm;
    } cases[] = {{"first run", false}, {"ok.txt current", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring scratch = make_scratch_directory(L"unsafe-index");
        std::wstring target = scratch + L"\\unpacked";
        if (c.warm) {
            ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
            HANDLE h = CreateFileW((target + L"\\ok.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(h, "ok\r\n", 4, &written, nullptr);
            CloseHandle(h);
        }
        ProcessResult r = run_case("unpack_unsafe_index", L"\"" + target + L"\"");
        EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "Error, record name '..\\x.txt' has a '..' component.\r\n");
        EXPECT_EQ(top_level_entries(scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
        EXPECT_EQ(top_level_entries(target), std::vector<std::wstring>{L"ok.txt"});
    }
}
