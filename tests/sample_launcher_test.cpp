// The packed sample application run twice: the first run unpacks the whole
// tree into the per-user cache and the application reports what it was given;
// the second finds every file current and rewrites none of them.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/end_to_end_support.h"

namespace {

const wchar_t kMain[] = L"VELDORA_PRO_DAVOZ.exe";

// The application folder that was packed, in the build tree.
std::wstring app_folder()
{
    return build_tree_path(VELDORA_APP_DIR);
}

std::wstring target_directory()
{
    wchar_t local[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local) != S_OK)
        return std::wstring();
    return std::wstring(local) + L"\\Veldora Technologies\\VELDORA PRO DAVOZ\\2.0.3.0";
}

void remove_tree(const std::wstring& root)
{
    // Reverse order of paths: every folder after everything inside it.
    auto tree = snapshot_tree(root);
    for (auto entry = tree.rbegin(); entry != tree.rend(); ++entry) {
        std::wstring path = root + L"\\" + entry->first;
        if (entry->second.directory)
            RemoveDirectoryW(path.c_str());
        else
            DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(root.c_str());
}

// Content of every file below root, by relative path.
std::map<std::wstring, std::string> file_contents(const std::map<std::wstring, FileState>& tree)
{
    std::map<std::wstring, std::string> files;
    for (const auto& [path, state] : tree)
        if (!state.directory)
            files[path] = state.content;
    return files;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Report {
    std::vector<std::string> head;               // every line but the env: ones
    std::map<std::string, std::string> environment;
};

Report parse_report(const std::string& out)
{
    Report report;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("env: ", 0) == 0) {
            size_t eq = line.find('=', 5);
            report.environment[line.substr(5, eq - 5)] = line.substr(eq + 1);
        } else {
            report.head.push_back(line);
        }
    }
    return report;
}

class SampleLauncher : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(app_folder().empty()) << "VELDORA_APP_DIR is not set";
        ASSERT_FALSE(target_directory().empty());
        remove_tree(target_directory());
        ASSERT_EQ(GetFileAttributesW(target_directory().c_str()), INVALID_FILE_ATTRIBUTES)
            << "cannot clear the cache before the first run";
        app_files_ = file_contents(snapshot_tree(app_folder()));
        ASSERT_FALSE(app_files_.empty());
    }

    // The launcher as a user's program would start it.
    ProcessResult run(const std::wstring& arguments)
    {
        return run_process(launcher_exe(kMain), L"\"" + launcher_exe(kMain) + L"\" " + arguments);
    }

    // What the application prints for the arguments "alpha" and "two words".
    std::vector<std::string> expected_head(const std::vector<std::string>& extra)
    {
        std::vector<std::string> head = {
            "VELDORA PRO DAVOZ 2.0.3.0",
            "path: " + narrow_utf8(target_directory() + L"\\" + kMain),
            "argc: " + std::to_string(3 + extra.size()),
            // The application's own path, as if it had been started directly.
            "argv[0]: " + narrow_utf8(target_directory() + L"\\" + kMain),
            "argv[1]: alpha",
            "argv[2]: two words",
        };
        for (size_t i = 0; i < extra.size(); ++i)
            head.push_back("argv[" + std::to_string(3 + i) + "]: " + extra[i]);
        head.push_back("data: data\\greeting.txt");
        for (const auto& line : lines_of(app_files_.at(L"data\\greeting.txt")))
            head.push_back(line);
        return head;
    }

    void expect_environment(const Report& report)
    {
        std::map<std::string, std::string> env = report.environment;
        std::string parent = env["TAVRIL_ONEFILE_PARENT"];
        EXPECT_FALSE(parent.empty());
        EXPECT_EQ(parent.find_first_not_of("0123456789"), std::string::npos) << parent;
        env.erase("TAVRIL_ONEFILE_PARENT");
        EXPECT_EQ(env, (std::map<std::string, std::string>{
                           {"TAVRIL_ONEFILE_DIRECTORY", narrow_utf8(this_executable_directory())},
                           {"TAVRIL_ORIGINAL_ARGV0", narrow_utf8(launcher_exe(kMain))},
                       }));
    }

    std::map<std::wstring, std::string> app_files_;
};

TEST_F(SampleLauncher, FirstRunUnpacksTheTreeSecondRunReusesIt)
{
    ProcessResult first = run(L"alpha \"two words\"");
    ASSERT_FALSE(first.timed_out);
    EXPECT_EQ(first.exit_code, 0u) << first.out << first.err;
    EXPECT_EQ(first.err, "");
    Report report = parse_report(first.out);
    EXPECT_EQ(report.head, expected_head({}));
    expect_environment(report);

    // The cache holds exactly the application's folder, byte for byte.
    EXPECT_EQ(file_contents(snapshot_tree(target_directory())), app_files_);

    // Every cached file gets an old time: a file written again would carry
    // the time of the second run instead.
    age_files(target_directory());
    auto aged = snapshot_tree(target_directory());

    ProcessResult second = run(L"alpha \"two words\" --exit-code 7");
    ASSERT_FALSE(second.timed_out);
    EXPECT_EQ(second.exit_code, 7u) << "the child's exit code passes through";
    EXPECT_EQ(second.err, "");
    Report again = parse_report(second.out);
    EXPECT_EQ(again.head, expected_head({"--exit-code", "7"}));
    expect_environment(again);
    auto after = snapshot_tree(target_directory());
    ASSERT_EQ(after.size(), aged.size());
    for (const auto& [path, state] : aged) {
        if (!state.directory) {
            EXPECT_EQ(after[path].write_time, state.write_time) << narrow_utf8(path) << " was written again";
        }
    }
}

}  // namespace
