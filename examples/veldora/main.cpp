// VELDORA PRO DAVOZ: the sample application. It reports what it was given —
// its arguments, the TAVRIL_* variables, its own path — and a data file from
// its folder, so a run shows that the whole tree arrived.
//
// It is a GUI-subsystem program with no window: it writes to the standard
// output handle it inherited, in UTF-8, and does nothing when it has none.
//
//   VELDORA_PRO_DAVOZ.exe [--exit-code N] [ARGS...]
// exits with N (default 0); 4 when the data file is missing.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <wchar.h>

namespace {

const wchar_t kDataFile[] = L"data\\greeting.txt";
constexpr int kMissingData = 4;

void write_bytes(DWORD which, const char* bytes, DWORD size)
{
    HANDLE out = GetStdHandle(which);
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out, bytes, size, &written, NULL);
}

void write_wide(DWORD which, const wchar_t* text)
{
    int length = lstrlenW(text);
    if (length == 0)
        return;
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (bytes == NULL)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, size, NULL, NULL);
    write_bytes(which, bytes, size);
    HeapFree(GetProcessHeap(), 0, bytes);
}

// One line "label value" on standard output, with the platform's line end.
void line(const wchar_t* label, const wchar_t* value)
{
    write_wide(STD_OUTPUT_HANDLE, label);
    write_wide(STD_OUTPUT_HANDLE, value);
    write_bytes(STD_OUTPUT_HANDLE, "\r\n", 2);
}

void print_arguments(int argc, wchar_t** argv)
{
    wchar_t count[16];
    wsprintfW(count, L"%d", argc);
    line(L"argc: ", count);
    for (int i = 0; i < argc; ++i) {
        wchar_t label[32];
        wsprintfW(label, L"argv[%d]: ", i);
        line(label, argv[i]);
    }
}

// Every variable whose name starts with TAVRIL_, in the block's order.
void print_tavril_variables()
{
    wchar_t* block = GetEnvironmentStringsW();
    if (block == NULL)
        return;
    for (wchar_t* entry = block; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
        if (_wcsnicmp(entry, L"TAVRIL_", 7) == 0)
            line(L"env: ", entry);
    }
    FreeEnvironmentStringsW(block);
}

// The folder of this executable, with a trailing backslash.
bool own_folder(wchar_t* path, DWORD capacity, wchar_t* folder)
{
    DWORD length = GetModuleFileNameW(NULL, path, capacity);
    if (length == 0 || length >= capacity)
        return false;
    lstrcpyW(folder, path);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash == NULL)
        return false;
    slash[1] = L'\0';
    return true;
}

bool print_data_file(const wchar_t* folder)
{
    wchar_t path[MAX_PATH * 4];
    if (lstrlenW(folder) + lstrlenW(kDataFile) >= static_cast<int>(sizeof path / sizeof path[0]))
        return false;
    lstrcpyW(path, folder);
    lstrcatW(path, kDataFile);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char content[4096];
    DWORD size = 0;
    BOOL read = ReadFile(file, content, sizeof content, &size, NULL);
    CloseHandle(file);
    if (!read)
        return false;
    line(L"data: ", kDataFile);
    write_bytes(STD_OUTPUT_HANDLE, content, size);
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL)
        return 1;
    int exit_code = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (lstrcmpW(argv[i], L"--exit-code") == 0)
            exit_code = _wtoi(argv[i + 1]);
    }

    static wchar_t path[MAX_PATH * 4];
    static wchar_t folder[MAX_PATH * 4];
    line(L"VELDORA PRO DAVOZ ", L"2.0.3.0");
    if (own_folder(path, sizeof path / sizeof path[0], folder))
        line(L"path: ", path);
    print_arguments(argc, argv);
    print_tavril_variables();
    if (!print_data_file(folder)) {
        write_wide(STD_ERROR_HANDLE, L"VELDORA PRO DAVOZ: cannot read ");
        write_wide(STD_ERROR_HANDLE, kDataFile);
        write_bytes(STD_ERROR_HANDLE, "\r\n", 2);
        return kMissingData;
    }
    return exit_code;
}
