#include "launcher/removal_process.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>


namespace {

// The launcher's own file as it was when the launcher began: the one file
// the removal's run may be started from.
BY_HANDLE_FILE_INFORMATION own_image;
bool own_image_known;

HANDLE open_image(const wchar_t* launcher_path, DWORD share)
{
    return CreateFileW(launcher_path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

void note_launcher_image(const wchar_t* launcher_path)
{
    HANDLE image = open_image(launcher_path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (image == INVALID_HANDLE_VALUE)
        return;
    own_image_known = GetFileInformationByHandle(image, &own_image) != FALSE;
    CloseHandle(image);
}

bool is_removal_run()
{
    return wcscmp(GetCommandLineW(), REMOVAL_COMMAND_LINE) == 0;
}

void start_removal_process(const wchar_t* launcher_path)
{
    // A running image's file can be renamed and another put in its place by
    // whoever may write its folder (Downloads, a share), with fewer rights
    // than an elevated launcher: only the file the launcher began with is
    // started, held against being replaced until the system has opened it.
    if (!own_image_known)
        return;
    HANDLE image = open_image(launcher_path, FILE_SHARE_READ);
    BY_HANDLE_FILE_INFORMATION found;
    bool same = image != INVALID_HANDLE_VALUE && GetFileInformationByHandle(image, &found) && same_file(found, own_image);
    if (!same) {
        if (image != INVALID_HANDLE_VALUE)
            CloseHandle(image);
        return;
    }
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
    CloseHandle(image);
}
