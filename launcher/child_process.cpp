#include "launcher/child_process.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "diagnostics/exit_status.h"
#include "diagnostics/report.h"
#include "paths/bounded_text.h"
#include "paths/system_library.h"

wchar_t child_command_line[CHILD_COMMAND_LINE_UNITS];
void (*child_started)() = nullptr;
HANDLE volatile child_handle_slot;
volatile DWORD child_process_id;
// Control handlers between reading the slot and finishing with the handle.
static LONG volatile handlers_using_child;
// Set from just before the child is created until its handle is in the slot:
// the child may run, and the console's events reach it, before the launcher
// has its handle.
static LONG volatile child_starting;

namespace {

enum : uint32_t {
    COMMAND_LINE_CAPACITY = CHILD_COMMAND_LINE_UNITS - 1,
    // The launcher's path as element 0 of the child's command line: one unit
    // less than the main sequence's copy, whose buffer also counts 4096
    // characters but adds the terminator.
    COMMAND_LINE_LAUNCHER_PATH_UNITS = 4096,
};

wchar_t command_line_launcher_path[COMMAND_LINE_LAUNCHER_PATH_UNITS];

// Appends to the child command line from a known length, so that a long
// argument costs one walk over the line, not one per character.
struct LineWriter {
    size_t length = wcslen(child_command_line);

    void put(wchar_t c)
    {
        if (length == COMMAND_LINE_CAPACITY)
            terminate_abnormally();
        child_command_line[length++] = c;
    }
    void put_backslashes(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            put(L'\\');
    }
    ~LineWriter() { child_command_line[length] = L'\0'; }
};

bool needs_quotes(const wchar_t* argument)
{
    // An empty argument is quoted too, or it would vanish from the line.
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != nullptr;
}

}  // namespace

void quote_argument(const wchar_t* argument)
{
    LineWriter line;
    if (!needs_quotes(argument)) {
        for (const wchar_t* p = argument; *p; ++p)
            line.put(*p);
        return;
    }
    // The inverse of the platform's splitting: backslashes are doubled only
    // where they come before a quote, the closing one included.
    line.put(L'"');
    const wchar_t* p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            line.put_backslashes(2 * backslashes);
            break;
        }
        if (*p == L'"')
            line.put_backslashes(2 * backslashes + 1);
        else
            line.put_backslashes(backslashes);
        line.put(*p++);
    }
    line.put(L'"');
}

wchar_t** split_command_line(const wchar_t* line, int* count)
{
    typedef wchar_t** (WINAPI * SplitFunction)(const wchar_t*, int*);
    auto split = system_function<SplitFunction>(L"shell32.dll", "CommandLineToArgvW");
    return split != nullptr ? split(line, count) : nullptr;
}

void build_child_command_line()
{
    int count = 0;
    wchar_t** arguments = split_command_line(GetCommandLineW(), &count);
    if (arguments == nullptr)
        terminate_abnormally();
    child_command_line[0] = L'\0';
    // The child sees the launcher's full path first, whatever name the
    // launcher was started by.
    if (GetModuleFileNameW(nullptr, command_line_launcher_path, COMMAND_LINE_LAUNCHER_PATH_UNITS) == 0)
        terminate_abnormally();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            append_wide_char_or_abort(child_command_line, L' ', COMMAND_LINE_CAPACITY);
        quote_argument(i == 0 ? command_line_launcher_path : arguments[i]);
    }
    LocalFree(arguments);
}

// A job that kills its processes when its last handle closes: this
// process's, when it ends in any way. The handle is not inherited, so the
// child does not keep its own job alive. Null when the system gives none.
HANDLE make_kill_on_close_job()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

namespace {

// Room for a list of one attribute, kept out of the heap; the system says
// how much it needs, and a list that does not fit is not used.
alignas(8) unsigned char attribute_list_room[256];

// Creates the child already in job where the system allows it, so that not
// one instruction of it runs outside the job. Returns false with the
// system's error when that way fails, and the caller creates it as before.
bool create_child_in_job(const wchar_t* child_path, STARTUPINFOW& startup, HANDLE job, PROCESS_INFORMATION& process)
{
    SIZE_T size = sizeof attribute_list_room;
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_list_room);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return false;
    bool created = false;
    HANDLE jobs[1] = {job};
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs, nullptr, nullptr)) {
        STARTUPINFOEXW extended;
        memset(&extended, 0, sizeof extended);
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        created = CreateProcessW(child_path, child_command_line, nullptr, nullptr, TRUE,
                                 NORMAL_PRIORITY_CLASS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &extended.StartupInfo, &process) != FALSE;
    }
    DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    SetLastError(error);
    return created;
}

}  // namespace

ChildJoin start_child(const wchar_t* child_path, HANDLE job, PROCESS_INFORMATION& process)
{
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Passed on as they are, null or invalid included.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    memset(&process, 0, sizeof process);
    release_library_search_for_child();
    if (job && create_child_in_job(child_path, startup, job, process))
        return CHILD_JOINED_AT_CREATION;
    // Systems before the job list, or an outer job that forbids nesting:
    // created plainly and joined once it runs. It is not created suspended:
    // it would stay frozen for ever if the launcher were killed before
    // letting it go.
    if (!CreateProcessW(child_path, child_command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        print_os_error("Error, couldn't launch child", GetLastError());
        exit(EXIT_REPORTED_FAILURE);
    }
    // A launcher that cannot join its child to the job (it may sit in a job
    // of its own that forbids it) runs the child all the same.
    if (job && AssignProcessToJobObject(job, process.hProcess))
        return CHILD_JOINED_AFTER_START;
    return CHILD_NOT_IN_JOB;
}

uint32_t launch_child(const wchar_t* child_path)
{
    build_child_command_line();
    // At logoff or shutdown the system asks processes to end from the highest
    // level down: the lowest level an application may take lets the
    // application end, and save its work, before its launcher.
    SetProcessShutdownParameters(LAUNCHER_SHUTDOWN_LEVEL, 0);

    HANDLE job = make_kill_on_close_job();
    PROCESS_INFORMATION process;
    InterlockedExchange(&child_starting, 1);
    start_child(child_path, job, process);
    CloseHandle(process.hThread);

    DWORD exit_code = 0;
    child_process_id = process.dwProcessId;
    InterlockedExchangePointer(&child_handle_slot, process.hProcess);
    InterlockedExchange(&child_starting, 0);
    if (child_started != nullptr)
        child_started();
    WaitForSingleObject(process.hProcess, INFINITE);
    if (!GetExitCodeProcess(process.hProcess, &exit_code))
        exit_code = EXIT_CHILD_CODE_UNREADABLE;
    // Empty the slot first, so that no handler starting from now on can take
    // the handle; then let the handlers already using it finish (the child has
    // ended, so their waits return at once) before the one close.
    HANDLE child = InterlockedExchangePointer(&child_handle_slot, nullptr);
    while (InterlockedCompareExchange(&handlers_using_child, 0, 0) != 0)
        Sleep(1);
    CloseHandle(child);
    return exit_code;
}

BOOL WINAPI console_control_handler(DWORD control_type)
{
    DWORD grace = CONTROL_EVENT_GRACE_MS;
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        grace = SESSION_END_GRACE_MS;
        break;
    default:
        return FALSE;
    }
    // Counted in before the slot is read: the main thread closes the handle
    // only once no handler is counted in, and empties the slot before it looks.
    InterlockedIncrement(&handlers_using_child);
    HANDLE child = child_handle_slot;
    // A child being started may already have the event: its handle comes
    // at once, and it gets its grace like any other. The slot is filled
    // before the start is marked over, so it is read again after that.
    while (child == nullptr && InterlockedCompareExchange(&child_starting, 0, 0) != 0) {
        Sleep(1);
        child = child_handle_slot;
    }
    if (child == nullptr)
        child = child_handle_slot;
    if (child != nullptr) {
        if (WaitForSingleObject(child, grace) != WAIT_OBJECT_0)
            TerminateProcess(child, CHILD_TERMINATED_EXIT_CODE);
    }
    InterlockedDecrement(&handlers_using_child);
    // With a child, the event is handled: the system's default handling would
    // end the launcher with its own code before the main thread returns the
    // child's. Without one, it ends the launcher (nothing to wait for).
    return child != nullptr;
}
