// A record index that disagrees with its record stream, as no launcher
// tavril-pack writes does, but a damaged or hand-made one may: the linked
// payload's stream holds ok.txt, data.txt "from the stream", after.txt; its
// index says data.txt is "from the index!", of the same size, so that only
// the checksums tell them apart. The stream has the last word wherever it
// is decoded, and a run that met the disagreement cannot tell
// which of the two the files it noted answer to, so it leaves the record of
// checked files as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "paths/bounded_text.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "state/path_buffers.h"
#include "tests/support/process_runner.h"

// argv: target directory. Prints the path the application would be
// started from.
TAVRIL_CASE(unpack_disagreeing)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    payload_open();
    unpack_payload();
    printf("%ls\n", child_executable_path);
}

TEST(DisagreeingIndex, TheStreamDecidesAndNoRecordOfCheckedFilesIsWritten)
{
    // A first run stages the tree, its files opened ahead by the index:
    // data.txt is not the index's, so what was opened ahead goes and the
    // writer goes on alone. A later run finds data.txt with the index's
    // content, which the stream does not want, and after.txt gone, so that
    // the stream is decoded.
    enum Scene { FIRST_RUN, INDEX_CONTENT_PRESENT };
    struct Case {
        const char* label;
        Scene scene;
    } cases[] = {
        {"first run", FIRST_RUN},
        {"data.txt holding the index's content", INDEX_CONTENT_PRESENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring scratch = make_scratch_directory(L"disagreeing-index");
        std::wstring target = scratch + L"\\unpacked";
        ProcessOptions options;
        options.timeout_ms = 60000;
        if (c.scene == INDEX_CONTENT_PRESENT) {
            ProcessResult first = run_case("unpack_disagreeing", L"\"" + target + L"\"", options);
            ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
            HANDLE h = CreateFileW((target + L"\\data.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                   nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(h, "from the index!\r\n", 17, &written, nullptr);
            CloseHandle(h);
            ASSERT_TRUE(DeleteFileW((target + L"\\after.txt").c_str()));
        }
        ProcessResult r = run_case("unpack_disagreeing", L"\"" + target + L"\"", options);
        ASSERT_FALSE(r.timed_out) << "the run never ended";
        EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
        // The first record, from its path as the user knows it: the long
        // form would reach the application as its own module path.
        EXPECT_EQ(r.out, narrow_utf8(target) + "\\ok.txt\r\n");
        EXPECT_EQ(top_level_entries(target), (std::vector<std::wstring>{L"after.txt", L"data.txt", L"ok.txt"}));
        EXPECT_EQ(read_file(target + L"\\data.txt"), "from the stream\r\n");
        EXPECT_EQ(read_file(target + L"\\after.txt"), "after\r\n");
        EXPECT_EQ(top_level_entries(scratch), (std::vector<std::wstring>{L"unpacked", L"unpacked.tavril-lock"}));
    }
}
