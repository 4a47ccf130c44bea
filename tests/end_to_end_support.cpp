#include "tests/end_to_end_support.h"

#include <windows.h>

#include <stdlib.h>

namespace {

void walk(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, FileState>& tree)
{
    // An empty relative stands for root itself and adds no separator, so the top level is listed
    // as root\* and a folder below it as root\data\*.
    std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        FileState state;
        state.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. Joined, the halves compare as one number.
        state.write_time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
        if (state.directory)
            walk(root, path, tree);
        else
            state.content = read_file(root + L"\\" + path);
        tree[path] = state;
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

std::wstring launcher_exe(const wchar_t* name)
{
    return this_executable_directory() + L"\\" + name;
}

std::wstring fixture_app(const wchar_t* name)
{
    return build_tree_path(std::wstring(TAVRIL_E2E_APPS) + L"\\" + name);
}

LauncherRun run_launcher(const std::wstring& exe, const std::wstring& typed_name,
                         const std::wstring& arguments, ProcessOptions options)
{
    LauncherRun run;
    std::wstring line = typed_name + (arguments.empty() ? L"" : L" " + arguments);
    run.result = run_process(exe, line, options);
    // Without "argc=" in the output there is no probe report to parse, and the map stays empty for
    // callers to test.
    if (run.result.out.find("argc=") != std::string::npos)
        run.report = parse_probe_report(run.result.out);
    return run;
}

std::vector<std::string> probe_arguments(const std::map<std::string, std::string>& report, const std::string& split)
{
    std::vector<std::string> arguments;
    auto argc = report.find(split + "argc");
    int count = argc == report.end() ? 0 : atoi(argc->second.c_str());
    for (int i = 1; i < count; ++i)
        arguments.push_back(report.at(split + "argv" + std::to_string(i)));
    return arguments;
}

std::map<std::wstring, FileState> snapshot_tree(const std::wstring& root)
{
    std::map<std::wstring, FileState> tree;
    walk(root, L"", tree);
    return tree;
}

void write_file(const std::wstring& path, const std::string& content)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (h != INVALID_HANDLE_VALUE && !content.empty())
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
}

void age_files(const std::wstring& root)
{
    // 2001-01-01 00:00:00 UTC.
    FILETIME past = {0xC89DC000u, 0x01C07385u};
    for (const auto& [path, state] : snapshot_tree(root)) {
        if (state.directory)
            continue;
        HANDLE h = CreateFileW((root + L"\\" + path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(h, nullptr, nullptr, &past);
        CloseHandle(h);
    }
}
