// The last look before the launcher takes its name, on Windows: whatever
// stands there when the writing is done must still be a file or nothing. A
// folder put there while the launcher was written is left as it is, with
// everything in it, and the launcher's temporary file goes.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/files/output_file.h"
#include "pack/files/path_text.h"
#include "tests/support/process_runner.h"

namespace fs = std::filesystem;

TEST(OutputFileWindows, TheNameIsTakenOnlyWhileItIsAFileOrNothing)
{
    struct Case {
        const char* label;
        bool make_file, make_folder;
        const char* kind;   // null: the launcher takes the name
    } cases[] = {
        {"nothing", false, false, nullptr},
        {"a file", true, false, nullptr},
        {"a folder", false, true, "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring dir = make_scratch_directory(L"output-file");
        const std::wstring final_path = dir + L"\\App.exe";
        std::optional<std::string> error;
        {
            tavril::OutputFile out{fs::path(final_path)};
            out.write("launcher");
            // Made while the launcher is written, after every earlier look.
            if (c.make_file)
                CloseHandle(CreateFileW(final_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            if (c.make_folder) {
                ASSERT_TRUE(CreateDirectoryW(final_path.c_str(), nullptr));
                CloseHandle(CreateFileW((final_path + L"\\kept.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        0, nullptr));
            }
            try {
                out.commit();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(top_level_entries(dir), std::vector<std::wstring>{L"App.exe"});
        if (c.kind == nullptr) {
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(read_file(final_path), "launcher");
            continue;
        }
        ASSERT_TRUE(error) << "the launcher took the name of " << c.label;
        EXPECT_EQ(*error, tavril::shown(fs::path(final_path)) + ": became " + c.kind +
                              " while the launcher was written; it is left as it is");
        EXPECT_EQ(top_level_entries(final_path), std::vector<std::wstring>{L"kept.txt"});
    }
}
