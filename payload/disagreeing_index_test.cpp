// A record index that disagrees with its record stream, as no launcher
// tavril-pack writes does, but a damaged or hand-made one may. The index
// says ok.txt, data.txt "from the index!", after.txt; built three ways, the
// linked stream says data.txt is "from the stream" (of the same size, so
// that only the checksums tell them apart), or stops before after.txt, or
// holds extra.txt after it. A warm start believes the index alone, so a
// start that decodes the stream and finds it saying otherwise refuses it:
// else the same launcher would run one thing cold and another warm.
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

namespace {

// What may stand in the target afterwards: the records before the
// disagreement, which both say alike.
#if defined(DISAGREES_ABOUT_DATA)
const wchar_t* const AGREEING[] = {L"ok.txt", L"data.txt"};
const char* const REFUSAL = "Error, record 'data.txt' of the attached data disagrees with its record index; the "
                            "launcher does not unpack it.\r\n";
#elif defined(DISAGREES_BY_A_RECORD_LESS)
const wchar_t* const AGREEING[] = {L"ok.txt", L"data.txt"};
const char* const REFUSAL = "Error, record 'after.txt' of the record index is missing from the attached data; the "
                            "launcher does not unpack it.\r\n";
#else
const wchar_t* const AGREEING[] = {L"ok.txt", L"data.txt", L"after.txt"};
const char* const REFUSAL = "Error, record 'extra.txt' of the attached data disagrees with its record index; the "
                            "launcher does not unpack it.\r\n";
#endif

void put_file(const std::wstring& path, const std::string& content)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

// argv: target directory. Prints the path the application would be
// started from.
TAVRIL_CASE(unpack_disagreeing)
{
    copy_wide_or_abort(target_directory, argv[0], PATH_CAPACITY);
    payload_open();
    unpack_payload();
    printf("%ls\n", child_executable_path);
}

TEST(DisagreeingIndex, AStartThatDecodesTheStreamRefusesIt)
{
    // A first run stages the tree, its files opened ahead by the index; a
    // run into a target that holds the index's data.txt, and nothing else,
    // decodes the stream beside it.
    enum Scene { FIRST_RUN, TARGET_PRESENT };
    struct Case {
        const char* label;
        Scene scene;
    } cases[] = {
        {"first run", FIRST_RUN},
        {"into a target that is there", TARGET_PRESENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring scratch = make_scratch_directory(L"disagreeing-index");
        std::wstring target = scratch + L"\\unpacked";
        ProcessOptions options;
        options.timeout_ms = 60000;
        if (c.scene == TARGET_PRESENT) {
            ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
            put_file(target + L"\\data.txt", "from the index!\r\n");
        }
        ProcessResult r = run_case("unpack_disagreeing", L"\"" + target + L"\"", options);
        ASSERT_FALSE(r.timed_out) << "the run never ended";
        EXPECT_EQ(r.exit_code, 2u) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, REFUSAL);
        // Nothing from the disagreement on is written: data.txt keeps the
        // index's content where it stands.
        for (const std::wstring& name : top_level_entries(target)) {
            bool agreeing = false;
            for (const wchar_t* expected : AGREEING)
                agreeing = agreeing || name == expected;
            EXPECT_TRUE(agreeing) << narrow_utf8(name);
        }
        if (GetFileAttributesW((target + L"\\data.txt").c_str()) != INVALID_FILE_ATTRIBUTES)
            EXPECT_EQ(read_file(target + L"\\data.txt"), "from the index!\r\n");
    }
}
