// Windows-side test support: runs a process with an exact command line and
// reports its full 32-bit exit code and what it wrote to its two streams.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    uint32_t exit_code = 0;
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error
    bool timed_out = false;
};

struct ProcessOptions {
    // Changes to a copy of this process's environment: a value sets the
    // variable, nullopt removes it.
    std::map<std::wstring, std::optional<std::wstring>> environment;
    std::wstring current_directory;    // empty: inherit
    uint32_t timeout_ms = 120000;
    bool standard_handles = true;      // false: the child gets no usable handles
};

// Starts application with command_line exactly as given (element 0 included)
// and waits for it. The application name is used as given, never searched.
ProcessResult run_process(const std::wstring& application, const std::wstring& command_line,
                          const ProcessOptions& options = ProcessOptions());

// A process started and not yet waited for; its output goes to files.
struct StartedProcess {
    void* process = nullptr;   // HANDLE; null when it could not be started
    void* out = nullptr;
    void* err = nullptr;
    uint32_t timeout_ms = 0;
};
StartedProcess start_process(const std::wstring& application, const std::wstring& command_line,
                             const ProcessOptions& options = ProcessOptions());
// Waits (up to the timeout, then terminates it) and collects the outcome.
ProcessResult wait_process(StartedProcess& started);

// Runs this test executable again in case mode: TAVRIL_CASE(name) below.
ProcessResult run_case(const char* name, const std::wstring& extra_arguments = L"",
                       const ProcessOptions& options = ProcessOptions());
StartedProcess start_case(const char* name, const std::wstring& extra_arguments = L"",
                          const ProcessOptions& options = ProcessOptions());

std::wstring this_executable_path();
std::wstring this_executable_directory();
// A path below the build tree, given relative to it ('/' or '\'): test
// executables live in its bin folder, so this works wherever the tree is.
std::wstring build_tree_path(const std::wstring& relative);
// A fresh empty directory below the test's temporary area.
std::wstring make_scratch_directory(const std::wstring& label);
// The whole file, read with every kind of sharing; empty when it cannot be
// opened.
std::string read_file(const std::wstring& path);
// The names directly inside directory, sorted; none when it is absent.
std::vector<std::wstring> top_level_entries(const std::wstring& directory);

// Lets everyone do everything with the folder or file at path, as a folder
// others may write shows under wine too: set after creation, since wine
// derives the Unix permissions from a descriptor set then, where at creation
// its mask would take the others' write away.
bool open_to_everyone(const std::wstring& path);
// Removes the folder at path and everything in it, whatever it holds.
void remove_tree(const std::wstring& path);

// The process id that a probe wrote to path (--probe-pid-file), once it has;
// 0 after 30 s.
unsigned long wait_for_pid_file(const std::wstring& path);

// The account this process runs as, a SID in its string form (S-1-5-...).
std::wstring current_user_sid();

std::wstring widen_utf8(const std::string& text);
std::string narrow_utf8(const std::wstring& text);

// Cases: code run in a separate process, for paths that end the process.
// TAVRIL_CASE(name) { ... } registers a function run by "exe --tavril-case name".
typedef void (*CaseFunction)(int argc, wchar_t** argv);
struct CaseRegistration {
    CaseRegistration(const char* name, CaseFunction function);
};
#define TAVRIL_CASE(name)                                                        \
    static void tavril_case_##name(int argc, wchar_t** argv);                    \
    static CaseRegistration tavril_case_registration_##name(#name, tavril_case_##name); \
    static void tavril_case_##name([[maybe_unused]] int argc, [[maybe_unused]] wchar_t** argv)
