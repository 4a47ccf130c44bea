#include "tests/support/process_runner.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

namespace {

std::map<std::string, CaseFunction>& case_registry()
{
    // Constructed on first use, so registrations in other source files can run during static
    // initialization in whatever order.
    static std::map<std::string, CaseFunction> registry;
    return registry;
}

HANDLE make_capture_file()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, directory);
    GetTempFileNameW(directory, L"cap", 0, path);
    // The handle must be inheritable, or the child could not write through it. GetTempFileNameW
    // has already created the file, so CREATE_ALWAYS reopens it, and it disappears once its last
    // handle is closed.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                       nullptr);
}

std::string read_capture_file(HANDLE file)
{
    std::string text;
    // The child's inherited handle shares its file position with this one, so after the child has
    // written, reading must go back to the start.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

// The environment block of this process with the given changes applied.
std::vector<wchar_t> environment_block(const std::map<std::wstring, std::optional<std::wstring>>& changes)
{
    // Windows ignores case in variable names: changing "PATH" must replace an existing "Path", not
    // add a second entry. The map also yields the entries sorted by name.
    std::map<std::wstring, std::wstring> variables;  // keyed by upper-case name
    std::map<std::wstring, std::wstring> spelling;
    auto upper = [](std::wstring s) {
        for (auto& c : s)
            c = towupper(c);
        return s;
    };
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        const wchar_t* eq = wcschr(p + 1, L'=');  // names like "=C:" start with '='
        if (!eq)
            continue;
        // "=C:=C:\work" splits into the name "=C:" and the value "C:\work".
        std::wstring name(p, eq), key = upper(name);
        variables[key] = eq + 1;
        spelling[key] = name;
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        std::wstring key = upper(name);
        if (value) {
            variables[key] = *value;
            spelling[key] = name;
        } else {
            variables.erase(key);
        }
    }
    std::vector<wchar_t> out;
    for (const auto& [key, value] : variables) {
        std::wstring entry = spelling[key] + L"=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    // An additional null after the last entry's own terminator ends the block.
    out.push_back(0);
    return out;
}

}  // namespace

CaseRegistration::CaseRegistration(const char* name, CaseFunction function)
{
    // Registering a name again replaces the earlier function.
    case_registry()[name] = function;
}

StartedProcess start_process(const std::wstring& application, const std::wstring& command_line,
                             const ProcessOptions& options)
{
    StartedProcess started;
    started.out = make_capture_file();
    started.err = make_capture_file();
    started.timeout_ms = options.timeout_ms;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (options.standard_handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = started.out;
        startup.hStdError = started.err;
    }
    // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    std::vector<wchar_t> environment;
    // Without changes the block stays empty and a null pointer is passed, which makes the child
    // inherit this process's environment.
    if (!options.environment.empty())
        environment = environment_block(options.environment);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(),
                        options.current_directory.empty() ? nullptr : options.current_directory.c_str(), &startup,
                        &process)) {
        fprintf(stderr, "start_process: CreateProcessW failed for %ls (error %lu)\n", application.c_str(),
                GetLastError());
        // process is still null here while both capture files are open; wait_process recognises
        // this state and closes them.
        return started;
    }
    CloseHandle(process.hThread);
    started.process = process.hProcess;
    return started;
}

ProcessResult wait_process(StartedProcess& started)
{
    ProcessResult result;
    if (started.process == nullptr) {
        // A process that never started reports 0xFFFFFFFF, with timed_out left false.
        result.exit_code = 0xFFFFFFFF;
    } else {
        if (WaitForSingleObject(started.process, started.timeout_ms) != WAIT_OBJECT_0) {
            result.timed_out = true;
            TerminateProcess(started.process, 0xDEAD);
            // TerminateProcess only requests the end. This second wait makes sure the process is
            // gone before its exit code and output are read.
            WaitForSingleObject(started.process, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(started.process, &code);
        CloseHandle(started.process);
        started.process = nullptr;
        result.exit_code = code;
    }
    result.out = read_capture_file(started.out);
    result.err = read_capture_file(started.err);
    CloseHandle(started.out);
    CloseHandle(started.err);
    // Cleared so that the caller's struct keeps no closed handles.
    started.out = started.err = nullptr;
    return result;
}

ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options)
{
    StartedProcess started = start_process(application, command_line, options);
    return wait_process(started);
}

std::wstring this_executable_path()
{
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    return std::wstring(path, n);
}

std::wstring this_executable_directory()
{
    std::wstring path = this_executable_path();
    // "C:\tree\bin\t.exe" gives "C:\tree\bin", without a trailing backslash.
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring build_tree_path(const std::wstring& relative)
{
    // From "C:\tree\bin", "lib/a.dll" becomes "C:\tree\bin\..\lib\a.dll"; the ".." stays in the
    // result.
    std::wstring path = this_executable_directory() + L"\\..\\" + relative;
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : c;
    return path;
}

std::wstring make_scratch_directory(const std::wstring& label)
{
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base = std::wstring(temp) + L"tavril-tests";
    CreateDirectoryW(base.c_str(), nullptr);
    // Label "pack" in process 40 first tries "pack-40-1". A directory left by an earlier process
    // with the same id just advances the counter; other errors return an empty string instead of
    // looping forever.
    for (;;) {
        std::wstring path = base + L"\\" + label + L"-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::wstring();
    }
}

std::string read_file(const std::wstring& path)
{
    std::string content;
    // Full sharing lets this open a file that another process is still writing, as
    // wait_for_pid_file needs.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return content;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        content.append(chunk, got);
    CloseHandle(h);
    return content;
}

std::vector<std::wstring> top_level_entries(const std::wstring& directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Enumeration order depends on the file system; sorting gives callers a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

StartedProcess start_case(const char* name, const std::wstring& extra_arguments, const ProcessOptions& options)
{
    std::wstring self = this_executable_path();
    // The quotes keep a path with spaces as one argument. extra_arguments is appended as it
    // stands, so the caller does any quoting.
    std::wstring line = L"\"" + self + L"\" --tavril-case " + widen_utf8(name);
    if (!extra_arguments.empty())
        line += L" " + extra_arguments;
    return start_process(self, line, options);
}

ProcessResult run_case(const char* name, const std::wstring& extra_arguments, const ProcessOptions& options)
{
    StartedProcess started = start_case(name, extra_arguments, options);
    return wait_process(started);
}

std::wstring widen_utf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // The first call only measures. Passing the explicit size leaves the terminator out of the
    // count and keeps embedded nulls; a size of zero would make the call fail, hence the early
    // return.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring current_user_sid()
{
    HANDLE token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    // The SID pointer refers into buffer, so buffer must outlive this conversion. The string is
    // allocated by the system and released with LocalFree.
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::string narrow_utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Shared by every Windows test executable: case mode, or GoogleTest.
int run_case_or_tests(int argc, char** argv);
// Returns the exit status for case mode, or -1 to tell main to run the tests. Arguments come from
// the wide command line, so characters outside the narrow code page survive.
int run_case_or_tests(int argc, char** argv)
{
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (wide_count >= 3 && wcscmp(wide[1], L"--tavril-case") == 0) {
        auto found = case_registry().find(narrow_utf8(wide[2]));
        if (found == case_registry().end()) {
            fprintf(stderr, "no such case: %ls\n", wide[2]);
            return 125;
        }
        // The case sees only what follows its name: for "t.exe --tavril-case crash a b" it gets
        // argc 2 and argv[0] is "a", not the program.
        found->second(wide_count - 3, wide + 3);
        fflush(stdout);
        fflush(stderr);
        return 0;
    }
    (void)argc;
    (void)argv;
    return -1;
}

unsigned long wait_for_pid_file(const std::wstring& path)
{
    for (int i = 0; i < 3000; ++i) {
        std::string text = read_file(path);
        // The final newline marks a complete write; without this test, "12" from a half-written
        // "1234\n" would pass as an id. 3000 rounds of 10 ms make up the 30 seconds.
        if (!text.empty() && text.back() == '\n')
            return strtoul(text.c_str(), nullptr, 10);
        Sleep(10);
    }
    return 0;
}

bool open_to_everyone(const std::wstring& path)
{
    bool folder = (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
    PSECURITY_DESCRIPTOR everyone = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folder ? L"D:(A;OICI;FA;;;WD)" : L"D:(A;;FA;;;WD)",
                                                              SDDL_REVISION_1, &everyone, nullptr))
        return false;
    bool set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, everyone) != FALSE;
    LocalFree(everyone);
    return set;
}

void remove_tree(const std::wstring& path)
{
    std::wstring from = path + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}
