// The probe: a small application that end-to-end tests pack as a launcher's
// main executable, built both as a GUI-subsystem and as a console program. It
// reports what it received on its standard output, then ends as its
// arguments say:
//   --probe-exit=N    exit with N (decimal, all 32 bits)
//   --probe-sleep=MS  sleep that long before exiting
//   --probe-pid-file=PATH
//                     write its process id and a line feed to PATH
//   --probe-spawn-sleeper=PATH
//                     start a copy of itself that sleeps a minute and writes
//                     its process id to PATH (a child of the application)
//   --probe-stderr=TEXT
//                     write TEXT and a line feed to its standard error
//   --probe-on-ctrl=N on Ctrl+C or Ctrl+Break, exit with N at once; "ignore":
//                     go on as if nothing happened (give it before
//                     --probe-pid-file, which then says the handler is in place)
//   --probe-window=MS after MS milliseconds, show a visible top-level window
//                     titled "Tavril probe window" and keep it for the
//                     --probe-sleep time
//   --probe-watch=TITLE,PATH
//                     while its window shows (10 ms apart), look for another
//                     visible top-level window titled TITLE and write to PATH
//                     "present=0|1" (there as its own window was to show),
//                     "foreground=0|1" (then the foreground window),
//                     "gone_after_ms=N" (first seen absent; -1: never) and
//                     "returned=0|1" (seen again after that)
//   --probe-end-file=PATH
//                     create PATH just before exiting, so that a watcher
//                     outside wine learns when the application ended
//   --probe-wait-gone=PATTERN
//                     before exiting, wait (up to a minute) until nothing
//                     matches PATTERN (a path, wildcards allowed in its last
//                     component); given again, each in turn: so that the
//                     application outlasts work its launcher does beside it
//   --probe-verify    check every file listed in files.crc beside it ("CRC
//                     NAME" lines, CRC-32 in hexadecimal, NAME relative) and
//                     end with "verified N files" and 0, or with a line for
//                     each file that is not whole and 1
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "tests/probe/probe_report.h"

namespace {

std::string utf8(const wchar_t* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

DWORD parent_process_id()
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

void line(std::string& out, const std::string& key, const std::string& value)
{
    out += key + "=" + escape_report_value(value) + "\n";
}

bool option(const wchar_t* argument, const wchar_t* name, const wchar_t** value)
{
    size_t n = wcslen(name);
    if (wcsncmp(argument, name, n) != 0)
        return false;
    *value = argument + n;
    return true;
}

uint32_t crc32_of(const std::string& bytes)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The whole file, read as a program reads what it loads; false when it
// cannot be opened.
bool read_whole(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    return true;
}

std::wstring wide(const std::string& utf8_text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), out.data(), n);
    return out;
}

// Checks the files listed in files.crc; appends what it found to out.
unsigned long verify_files(std::string& out)
{
    wchar_t module[32768];
    DWORD n = GetModuleFileNameW(nullptr, module, 32768);
    std::wstring dir(module, n);
    dir.resize(dir.find_last_of(L'\\'));
    std::string list, content;
    if (!read_whole(dir + L"\\files.crc", list)) {
        out += "verify: no files.crc\n";
        return 1;
    }
    unsigned long files = 0, bad = 0;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find('\n', at);
        std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (entry.size() < 10)
            continue;
        uint32_t expected = strtoul(entry.substr(0, 8).c_str(), nullptr, 16);
        std::string name = entry.substr(9);
        ++files;
        if (!read_whole(dir + L"\\" + wide(name), content)) {
            out += "verify: cannot open " + name + " (error " + std::to_string(GetLastError()) + ")\n";
            ++bad;
        } else if (crc32_of(content) != expected) {
            out += "verify: " + name + " is not whole (" + std::to_string(content.size()) + " bytes)\n";
            ++bad;
        }
    }
    out += bad == 0 ? "verified " + std::to_string(files) + " files\n"
                    : "verify: " + std::to_string(bad) + " of " + std::to_string(files) + " files are not whole\n";
    return bad == 0 ? 0 : 1;
}

// Whether anything matches pattern.
bool matches(const wchar_t* pattern)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

void write_pid_file(const wchar_t* path, DWORD id)
{
    std::string text = std::to_string(id) + "\n";
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void spawn_sleeper(const wchar_t* pid_file)
{
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring line = L"probe --probe-sleep=60000 \"--probe-pid-file=" + std::wstring(pid_file) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

unsigned long ctrl_exit_code = 0;
bool ctrl_ignored = false;

BOOL WINAPI on_ctrl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (!ctrl_ignored)
        ExitProcess(static_cast<UINT>(ctrl_exit_code));
    return TRUE;
}

// What --probe-watch asked for; title empty when nothing is watched.
std::wstring watched_title, watch_file;

// The watched window when it shows, else null.
HWND watched_window()
{
    HWND other = FindWindowW(nullptr, watched_title.c_str());
    return other != nullptr && IsWindowVisible(other) ? other : nullptr;
}

// A plain visible window, its messages handled until ms have passed.
void show_window_for(unsigned long ms)
{
    // Looked for just before, since it may close as soon as ours shows.
    bool watching = !watched_title.empty();
    HWND other = watching ? watched_window() : nullptr;
    bool present = other != nullptr, returned = false;
    bool foreground = present && GetForegroundWindow() == other;
    HWND window = CreateWindowExW(0, L"STATIC", L"Tavril probe window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                                  300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ULONGLONG shown_at = GetTickCount64(), end = shown_at + ms;
    long gone_after_ms = -1;
    while (window != nullptr && GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(10);
        if (!watching)
            continue;
        bool shows = watched_window() != nullptr;
        if (!shows && gone_after_ms < 0)
            gone_after_ms = static_cast<long>(GetTickCount64() - shown_at);
        returned = returned || (shows && gone_after_ms >= 0);
    }
    if (!watching)
        return;
    std::string text = "present=" + std::to_string(present ? 1 : 0) + "\nforeground=" +
                       std::to_string(foreground ? 1 : 0) + "\ngone_after_ms=" +
                       std::to_string(gone_after_ms) + "\nreturned=" + std::to_string(returned ? 1 : 0) + "\n";
    HANDLE file = CreateFileW(watch_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string out;
    line(out, "argc", std::to_string(count));
    for (int i = 0; i < count; ++i)
        line(out, "argv" + std::to_string(i), utf8(arguments[i]));
    // The C runtime's own split too, whose rules for quotes differ.
    line(out, "crt_argc", std::to_string(__argc));
    for (int i = 0; i < __argc; ++i)
        line(out, "crt_argv" + std::to_string(i), utf8(__wargv[i]));
    line(out, "command_line", utf8(GetCommandLineW()));
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    line(out, "module", utf8(std::wstring(buffer, n).c_str()));
    n = GetCurrentDirectoryW(32768, buffer);
    line(out, "cwd", utf8(std::wstring(buffer, n).c_str()));
    line(out, "parent_pid", std::to_string(parent_process_id()));
    static const wchar_t* const watched[] = {
        L"TAVRIL_ONEFILE_START", L"TAVRIL_ONEFILE_TIME_US", L"TAVRIL_ONEFILE_RANDOM",
        L"TAVRIL_ONEFILE_PARENT", L"TAVRIL_ONEFILE_DIRECTORY", L"TAVRIL_ORIGINAL_ARGV0",
    };
    for (const wchar_t* name : watched) {
        n = GetEnvironmentVariableW(name, buffer, 32768);
        if (n > 0 && n < 32768)
            line(out, "env:" + utf8(name), utf8(buffer));
    }

    unsigned long exit_code = 0, sleep_ms = 0;
    long window_after_ms = -1;
    const wchar_t* end_file = nullptr;
    std::vector<const wchar_t*> wait_gone;
    for (int i = 1; i < count; ++i) {
        const wchar_t* value = nullptr;
        if (option(arguments[i], L"--probe-exit=", &value))
            exit_code = wcstoul(value, nullptr, 10);
        else if (option(arguments[i], L"--probe-sleep=", &value))
            sleep_ms = wcstoul(value, nullptr, 10);
        else if (option(arguments[i], L"--probe-window=", &value))
            window_after_ms = static_cast<long>(wcstoul(value, nullptr, 10));
        else if (option(arguments[i], L"--probe-watch=", &value)) {
            const wchar_t* comma = wcschr(value, L',');
            if (comma != nullptr) {
                watched_title.assign(value, comma);
                watch_file = comma + 1;
            }
        } else if (option(arguments[i], L"--probe-pid-file=", &value))
            write_pid_file(value, GetCurrentProcessId());
        else if (option(arguments[i], L"--probe-end-file=", &value))
            end_file = value;
        else if (option(arguments[i], L"--probe-wait-gone=", &value))
            wait_gone.push_back(value);
        else if (option(arguments[i], L"--probe-spawn-sleeper=", &value))
            spawn_sleeper(value);
        else if (wcscmp(arguments[i], L"--probe-verify") == 0)
            exit_code = verify_files(out);
        else if (option(arguments[i], L"--probe-on-ctrl=", &value)) {
            ctrl_ignored = wcscmp(value, L"ignore") == 0;
            ctrl_exit_code = wcstoul(value, nullptr, 10);
            SetConsoleCtrlHandler(on_ctrl, TRUE);
        } else if (option(arguments[i], L"--probe-stderr=", &value)) {
            std::string text = utf8(value) + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    if (window_after_ms >= 0) {
        Sleep(static_cast<DWORD>(window_after_ms));
        show_window_for(sleep_ms);
    } else if (sleep_ms > 0) {
        Sleep(sleep_ms);
    }
    for (const wchar_t* pattern : wait_gone) {
        for (int tries = 0; tries < 6000 && matches(pattern); ++tries)
            Sleep(10);
    }
    if (end_file != nullptr)
        CloseHandle(CreateFileW(end_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ExitProcess(static_cast<UINT>(exit_code));
}
