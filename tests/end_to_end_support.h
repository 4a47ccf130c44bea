// End-to-end tests: real launchers packed by tavril-pack from the fixture
// applications (tests/fixtures), run under wine with exact command lines.
// Their main executable is the probe, whose report is parsed here.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/probe/probe_report.h"
#include "tests/support/process_runner.h"

// A launcher built next to the tests, by its file name.
std::wstring launcher_exe(const wchar_t* name);
// A fixture application folder, as packed (e.g. L"basic").
std::wstring fixture_app(const wchar_t* name);

struct LauncherRun {
    ProcessResult result;
    std::map<std::string, std::string> report;   // empty when the probe did not run
};

// Runs exe with the command line typed_name + " " + arguments, in the given
// current directory; the launcher's target template is relative, so its files
// land there.
LauncherRun run_launcher(const std::wstring& exe, const std::wstring& typed_name,
                         const std::wstring& arguments, ProcessOptions options);

// The probe's arguments after element 0, as it split its command line: with
// the shell's rule (split ""), or its C runtime's (split "crt_").
std::vector<std::string> probe_arguments(const std::map<std::string, std::string>& report,
                                         const std::string& split = "");

struct FileState {
    bool directory = false;
    uint64_t write_time = 0;
    std::string content;
};
// Every file and directory below root, by path relative to root.
std::map<std::wstring, FileState> snapshot_tree(const std::wstring& root);


void write_file(const std::wstring& path, const std::string& content);
// Puts every file below root back to one fixed time in the past, so that any
// later write shows whatever the file system's time resolution.
void age_files(const std::wstring& root);
