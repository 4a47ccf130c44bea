#include "launcher/removal_process.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>


bool is_removal_run()
{
    return wcscmp(GetCommandLineW(), REMOVAL_COMMAND_LINE) == 0;
}

void start_removal_process(const wchar_t* launcher_path)
{
    wchar_t line[sizeof REMOVAL_COMMAND_LINE / sizeof REMOVAL_COMMAND_LINE[0]];
    wcscpy(line, REMOVAL_COMMAND_LINE);
    // No standard handle: nothing the launcher's caller waits on (a pipe it
    // reads to its end) stays open in it.
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process;
    if (CreateProcessW(launcher_path, line, nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
