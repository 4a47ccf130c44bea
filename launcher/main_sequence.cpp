#include "launcher/main_sequence.h"

#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

#include "diagnostics/report.h"
#include "launcher/child_command_line.h"
#include "launcher/child_process.h"
#include "launcher/first_run_window.h"
#include "launcher/removal_process.h"
#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "paths/full_path.h"
#include "paths/long_path.h"
#include "paths/path_template.h"
#include "paths/target_access.h"
#include "paths/template_grammar.h"
#include "payload/leftovers.h"
#include "payload/main_record.h"
#include "payload/old_versions.h"
#include "payload/payload_reader.h"
#include "payload/unpack.h"
#include "payload/unpack_lock.h"
#include "payload/unpack_progress.h"
#include "payload/version_marker.h"
#include "state/build_constants.h"
#include "state/launcher_manifest.h"
#include "state/path_buffers.h"

namespace {

// The launcher's own path and its folder: a bounded path and its terminator.
enum : DWORD { LAUNCHER_PATH_UNITS = PATH_CAPACITY + 1 };

wchar_t launcher_path[LAUNCHER_PATH_UNITS];
wchar_t launcher_directory[LAUNCHER_PATH_UNITS];

// The program name as the caller wrote it, quotes removed.
const wchar_t* program_name_as_typed()
{
    if (__wargv != nullptr && __wargv[0] != nullptr)
        return __wargv[0];
    // A runtime started through a narrow entry point has no wide vector;
    // the platform's split applies the same rules to element 0.
    int count = 0;
    wchar_t** arguments = split_command_line(GetCommandLineW(), &count);
    return arguments != nullptr && count > 0 ? arguments[0] : L"";
}

// The folder of the launcher's own file, as the platform names it: the path
// cut before its last backslash.
void find_launcher_directory()
{
    launcher_path[0] = L'\0';
    GetModuleFileNameW(nullptr, launcher_path, LAUNCHER_PATH_UNITS);
    if (wmemchr(launcher_path, L'\0', LAUNCHER_PATH_UNITS) == nullptr)
        terminate_abnormally();
    copy_wide_or_abort(launcher_directory, launcher_path, PATH_CAPACITY);
    cut_at_last_backslash(launcher_directory);
}

// Old versions go on a thread of their own beside the application, at
// background priority, so that its own start-up reads and writes go first.
HANDLE removal_thread;
// Whether that removal needs no more: it went through, or another removal
// runs beside the versions.
LONG volatile removal_finished;
// How long the launcher waits, once its application has ended, for the
// removal to stop at its next file.
const DWORD REMOVAL_STOP_WAIT_MS = 150;

DWORD WINAPI remove_old_versions(void*)
{
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    if (keep_recent_versions(keep_versions()) != REMOVAL_STOPPED)
        InterlockedExchange(&removal_finished, 1);
    return 0;
}

void start_removing_old_versions()
{
    // Without a thread nothing is removed this time; a later start does it.
    removal_thread = CreateThread(nullptr, 0, remove_old_versions, nullptr, 0, nullptr);
}

// The launcher ends with its application, whatever the removal is doing: a
// caller waiting for it must not wait for old files to go. A removal still
// under way stops at its next file, and what it leaves goes on in a process
// of its own (launcher/removal_process.h), which takes the removal over once
// this one has let go of it: a version not yet touched, or one renamed out
// of the way, whose owner file nobody holds once this process is gone. The
// thread is let finish its one file system call rather than killed in it: a
// process ending while another of its threads is inside one has been seen to
// hang for good under wine. Should that one call not return in time (a
// stalled network share), the launcher ends all the same; the removal's
// process waits for it a while.
void give_up_removal()
{
    if (removal_thread == nullptr)
        return;
    stop_leftover_removal();
    WaitForSingleObject(removal_thread, REMOVAL_STOP_WAIT_MS);
    if (InterlockedCompareExchange(&removal_finished, 0, 0) == 0)
        start_removal_process(launcher_path);
}

// The target directory, as every run finds it.
void find_target_directory()
{
    // Values inherited from a parent launcher must not leak into this run;
    // the expansion publishes fresh ones only for the keys it uses.
    set_environment_value("TAVRIL_ONEFILE_START", nullptr);
    set_environment_value("TAVRIL_ONEFILE_TIME_US", nullptr);
    set_environment_value("TAVRIL_ONEFILE_RANDOM", nullptr);
    set_environment_number("TAVRIL_ONEFILE_PARENT", static_cast<long>(GetCurrentProcessId()));

    const wchar_t* path_template = target_template();
    check_template_grammar(path_template);
    if (!expand_path_template(target_directory, path_template, PATH_CAPACITY))
        fatal_template_expansion(path_template);
    make_target_directory_full();
    // Who else may have made or may change the folders of its path decides
    // what is checked before anything there is trusted; a launcher that runs
    // elevated trusts only the administrators.
    classify_target_directory(own_manifest_asks_elevation());
    check_target_path();
}

// The removal's own run: the old versions beside its target, if that is a
// version of its product, and nothing else. It has no standard handles, so
// a failure on the way ends it with its status alone.
int run_removal()
{
    SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN);
    if (keep_versions() == 0)
        return 0;
    find_target_directory();
    uint64_t started = 0;
    if (!long_path_form(target_directory_long, target_directory, PATH_CAPACITY) ||
        !read_version_marker(target_directory_long, started))
        return 0;
    // Full paths from here on: the caller's current directory is not kept
    // in use (and so from being removed) meanwhile.
    wchar_t system_folder[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(system_folder, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH)
        SetCurrentDirectoryW(system_folder);
    remove_old_versions(keep_versions(), REMOVAL_PROCESS_LOCK_WAIT_MS);
    return 0;
}

// Whether this image is a console program (its subsystem, as tavril-pack
// wrote it): its messages go to its standard error.
bool console_launcher()
{
    auto image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

// A start that waits for another's lock says so, on one line, and waits on.
void say_waiting_for_lock(const wchar_t* lock_path)
{
    PathBuffer shown;
    print_path_line("Waiting for another start to finish unpacking; it holds '",
                    user_path_form(lock_path, shown, PATH_CAPACITY), "'.");
}

void show_waiting_for_lock(const wchar_t*)
{
    first_run_window_start();
}

}  // namespace

int run_launcher()
{
    // An image that tavril-pack never filled carries neither payload nor
    // template, and a damaged one points outside itself: either ends as a
    // launcher whose payload is missing, before anything of it is read.
    if (!build_descriptor_sound())
        fatal_error("Error, couldn't find attached data header.");

    // Library search was restricted before any code of the image ran
    // (launcher/library_search_start.cpp).
    if (is_removal_run())
        return run_removal();
    find_launcher_directory();
    // Only a launcher that keeps versions may start the removal's run.
    if (keep_versions() > 0)
        note_launcher_image(launcher_path);
    const wchar_t* argument_zero = program_name_as_typed();
    find_target_directory();
    // The application's command line must fit before anything is written.
    PathBuffer application;
    if (main_executable_path(application))
        check_child_command_line(application);

    if (!SetConsoleCtrlHandler(console_control_handler, TRUE))
        fatal_error("Error, failed to register signal handler.");

    // The window's thread starts only if files are to be written.
    const bool window = first_run_window_wanted();
    if (window)
        unpack_writing_begins = first_run_window_start;
    if (console_launcher())
        unpack_lock_waiting = say_waiting_for_lock;
    else if (window)
        unpack_lock_waiting = show_waiting_for_lock;
    // Old versions go once the application runs, and never the one in use.
    if (keep_versions() > 0) {
        hold_target_in_use();
        child_started = start_removing_old_versions;
    }
    payload_open();
    unpack_payload();

    set_environment_value("TAVRIL_ONEFILE_DIRECTORY", launcher_directory);
    set_environment_value("TAVRIL_ORIGINAL_ARGV0", argument_zero);

    uint32_t exit_code = launch_child(child_executable_path);
    give_up_removal();
    return static_cast<int>(exit_code);
}
