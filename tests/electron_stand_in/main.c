/* The stand-in for an application that electron-builder lays out in
 * win-unpacked: a windowed exe with version information that imports two
 * runtime libraries from its own folder and, as the runtime does, finds
 * resources\app.asar and locales\ relative to its own exe. It reports what
 * the application would see:
 *
 *   exe: <its own path: what process.execPath and app.getPath('exe') show>
 *   argv0: <element 0 of its command line>
 *   TAVRIL_ONEFILE_DIRECTORY: <value, or "(unset)">
 *   runtime: <what the two libraries answer>
 *   app.asar: <the file's first line>
 *
 *   "Tavril Demo.exe" [--exit-code N]
 * exits with N (default 0); 4 when resources\app.asar is missing, 5 when
 * locales\en-US.pak is. */
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <wchar.h>

__declspec(dllimport) const wchar_t* stand_in_media(void);
__declspec(dllimport) const wchar_t* stand_in_gl(void);

static void write_utf8(const wchar_t* text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    char bytes[8192];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    DWORD written = 0;
    if (size > 1)
        WriteFile(out, bytes, (DWORD)(size - 1), &written, NULL);
}

static void line(const wchar_t* label, const wchar_t* value)
{
    write_utf8(label);
    write_utf8(value);
    write_utf8(L"\r\n");
}

/* The first line of a file below the exe's folder, or NULL. */
static const wchar_t* first_line(const wchar_t* folder, const wchar_t* name, wchar_t* text, DWORD capacity)
{
    wchar_t path[MAX_PATH * 4];
    wsprintfW(path, L"%s\\%s", folder, name);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    char bytes[512];
    DWORD size = 0;
    ReadFile(file, bytes, sizeof bytes - 1, &size, NULL);
    CloseHandle(file);
    DWORD end = 0;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    int length = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)end, text, (int)capacity - 1);
    text[length] = L'\0';
    return text;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command, int show)
{
    (void)instance, (void)previous, (void)command, (void)show;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int exit_code = 0;
    for (int i = 1; argv != NULL && i + 1 < argc; ++i) {
        if (wcscmp(argv[i], L"--exit-code") == 0)
            exit_code = _wtoi(argv[i + 1]);
    }

    wchar_t exe[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(NULL, exe, sizeof exe / sizeof exe[0]);
    exe[length] = L'\0';
    line(L"exe: ", exe);
    line(L"argv0: ", argv != NULL && argc > 0 ? argv[0] : L"");
    wchar_t directory[MAX_PATH * 4];
    if (GetEnvironmentVariableW(L"TAVRIL_ONEFILE_DIRECTORY", directory, sizeof directory / sizeof directory[0]) == 0)
        lstrcpyW(directory, L"(unset)");
    line(L"TAVRIL_ONEFILE_DIRECTORY: ", directory);
    wchar_t runtime[256];
    wsprintfW(runtime, L"%s %s", stand_in_media(), stand_in_gl());
    line(L"runtime: ", runtime);

    wchar_t* slash = wcsrchr(exe, L'\\');
    if (slash != NULL)
        *slash = L'\0';
    wchar_t text[512];
    if (first_line(exe, L"resources\\app.asar", text, 512) == NULL) {
        line(L"app.asar: ", L"(missing)");
        return 4;
    }
    line(L"app.asar: ", text);
    if (first_line(exe, L"locales\\en-US.pak", text, 512) == NULL)
        return 5;
    return exit_code;
}
