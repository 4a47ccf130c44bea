// tavril-stress: starts launchers the way people and programs do, for the
// stress scripts (bench/stress_unpack.sh). Every launcher runs in DIR, so a
// launcher with a relative template unpacks below it; its standard output
// goes to DIR\launcher-<i>.out.
//
//   tavril-stress together N DIR LAUNCHER [ARGS...]
//       starts N launchers at once, waits for all of them and prints one
//       line each: its exit code and the last line its child wrote.
//       Exit status 0 when every launcher exited with 0.
//   tavril-stress kill-after MS DIR LAUNCHER [ARGS...]
//       starts one launcher and kills it MS milliseconds later (as Task
//       Manager would: no chance to clean up); prints whether it was still
//       running then.
//   tavril-stress time DIR LAUNCHER [ARGS...]
//       runs one launcher and prints how long it took from its creation to
//       its end (to within 2 ms), its exit code, its peak memory as the
//       system counts it, and when it ended (ended_unix_us: microseconds
//       since 1970 on the system's clock, which under wine is the host's).
#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& argument)
{
    return argument.find_first_of(L" \t\"") == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

struct Started {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;   // while it is suspended
    std::wstring output;
};

Started start(const std::wstring& directory, const std::wstring& launcher, const std::vector<std::wstring>& args,
              int index, bool suspended)
{
    Started s;
    s.output = directory + L"\\launcher-" + std::to_wstring(index) + L".out";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(s.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    std::wstring line = quoted(launcher);
    for (const std::wstring& a : args)
        line += L" " + quoted(a);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0,
                        nullptr, directory.c_str(), &startup, &process)) {
        fwprintf(stderr, L"tavril-stress: cannot start %ls (error %lu)\n", launcher.c_str(), GetLastError());
        exit(2);
    }
    CloseHandle(out);
    s.process = process.hProcess;
    if (suspended)
        s.thread = process.hThread;
    else
        CloseHandle(process.hThread);
    return s;
}

std::string last_line(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t cut = text.find_last_of('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

long long ticks(const FILETIME& time)
{
    return static_cast<long long>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

long long milliseconds_between(const FILETIME& from, const FILETIME& to)
{
    return (ticks(to) - ticks(from)) / 10000;
}

int together(int count, const std::wstring& directory, const std::wstring& launcher,
             const std::vector<std::wstring>& args)
{
    // Created suspended and let go at once: as close to "together" as
    // process creation allows.
    std::vector<Started> started;
    for (int i = 0; i < count; ++i)
        started.push_back(start(directory, launcher, args, i, true));
    ULONGLONG begin = GetTickCount64();
    FILETIME begin_time;
    GetSystemTimeAsFileTime(&begin_time);
    for (Started& s : started) {
        ResumeThread(s.thread);
        CloseHandle(s.thread);
    }
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        WaitForSingleObject(started[i].process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(started[i].process, &code);
        // Where a slow round's time went: when each launcher ended, and how
        // much of it was its own work rather than waiting.
        FILETIME created, ended, kernel, user;
        GetProcessTimes(started[i].process, &created, &ended, &kernel, &user);
        CloseHandle(started[i].process);
        printf("launcher %d: exit %lu: %s\n", i, code, last_line(started[i].output).c_str());
        printf("  ended after %lld ms, %lld ms of processor time\n", milliseconds_between(begin_time, ended),
               (ticks(kernel) + ticks(user)) / 10000);
        failures += code != 0;
    }
    printf("all ended after %llu ms\n", static_cast<unsigned long long>(GetTickCount64() - begin));
    return failures == 0 ? 0 : 1;
}

int kill_after(DWORD milliseconds, const std::wstring& directory, const std::wstring& launcher,
               const std::vector<std::wstring>& args)
{
    Started s = start(directory, launcher, args, 0, false);
    bool running = WaitForSingleObject(s.process, milliseconds) == WAIT_TIMEOUT;
    TerminateProcess(s.process, 1);
    WaitForSingleObject(s.process, INFINITE);
    CloseHandle(s.process);
    printf("killed after %lu ms: %s\n", milliseconds, running ? "was running" : "had ended");
    return 0;
}

int time_one(const std::wstring& directory, const std::wstring& launcher, const std::vector<std::wstring>& args)
{
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    Started s = start(directory, launcher, args, 0, false);
    // The system's peaks are kept while the process lives; once it has
    // ended they may read as zero, so the last reading before counts.
    PROCESS_MEMORY_COUNTERS memory = {};
    for (;;) {
        PROCESS_MEMORY_COUNTERS now = {};
        now.cb = sizeof now;
        if (GetProcessMemoryInfo(s.process, &now, sizeof now) && now.PeakPagefileUsage >= memory.PeakPagefileUsage)
            memory = now;
        if (WaitForSingleObject(s.process, 2) == WAIT_OBJECT_0)
            break;
    }
    QueryPerformanceCounter(&end);
    FILETIME ended;
    GetSystemTimePreciseAsFileTime(&ended);
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    CloseHandle(s.process);
    // 100 ns units since 1601, as microseconds since 1970.
    const long long unix_epoch = 116444736000000000LL;
    printf("seconds %.6f\nexit %lu\npeak_working_set %llu\npeak_private %llu\nended_unix_us %lld\n",
           double(end.QuadPart - begin.QuadPart) / double(frequency.QuadPart), code,
           static_cast<unsigned long long>(memory.PeakWorkingSetSize),
           static_cast<unsigned long long>(memory.PeakPagefileUsage), (ticks(ended) - unix_epoch) / 10);
    return code == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 4 && wcscmp(argv[1], L"time") == 0)
        return time_one(argv[2], argv[3], std::vector<std::wstring>(argv + 4, argv + argc));
    if (argc < 5) {
        fprintf(stderr, "usage: tavril-stress together N DIR LAUNCHER [ARGS...]\n"
                        "       tavril-stress kill-after MS DIR LAUNCHER [ARGS...]\n"
                        "       tavril-stress time DIR LAUNCHER [ARGS...]\n");
        return 2;
    }
    std::vector<std::wstring> args(argv + 5, argv + argc);
    if (wcscmp(argv[1], L"together") == 0)
        return together(_wtoi(argv[2]), argv[3], argv[4], args);
    if (wcscmp(argv[1], L"kill-after") == 0)
        return kill_after(static_cast<DWORD>(_wtoi(argv[2])), argv[3], argv[4], args);
    fprintf(stderr, "tavril-stress: unknown mode\n");
    return 2;
}
