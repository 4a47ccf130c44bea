/* exit_code_spawner.exe CODE_FILE PROGRAM [ARG...]
 *
 * Runs PROGRAM with ARGs and the spawner's standard handles, waits for it and
 * writes its exit code, all 32 bits in decimal, to CODE_FILE. Host-side
 * scripts run programs under wine through it, as wine itself passes on only
 * the low 8 bits of an exit code. Its own status: 0 once the code is written,
 * 120 when PROGRAM could not be started or CODE_FILE not written. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* Appends arg to line, quoted so that CommandLineToArgvW and the C runtime
 * read it back as one argument, unchanged. */
static wchar_t* append_quoted(wchar_t* line, const wchar_t* arg)
{
    *line++ = L'"';
    for (;;) {
        size_t backslashes = 0;
        while (*arg == L'\\') {
            ++backslashes;
            ++arg;
        }
        if (*arg == L'\0') {
            /* Before the closing quote every backslash is doubled. */
            for (size_t i = 0; i < 2 * backslashes; ++i)
                *line++ = L'\\';
            break;
        }
        if (*arg == L'"') {
            for (size_t i = 0; i < 2 * backslashes + 1; ++i)
                *line++ = L'\\';
        } else {
            for (size_t i = 0; i < backslashes; ++i)
                *line++ = L'\\';
        }
        *line++ = *arg++;
    }
    *line++ = L'"';
    *line = L'\0';
    return line;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        fwprintf(stderr, L"usage: exit_code_spawner CODE_FILE PROGRAM [ARG...]\n");
        return 120;
    }
    size_t capacity = 1;
    for (int i = 2; i < argc; ++i)
        capacity += 2 * wcslen(argv[i]) + 3;
    wchar_t* command_line = malloc(capacity * sizeof(wchar_t));
    if (command_line == NULL)
        return 120;
    wchar_t* end = command_line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            *end++ = L' ';
        end = append_quoted(end, argv[i]);
    }

    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[2], command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"exit_code_spawner: cannot start %ls: error %lu\n", argv[2], GetLastError());
        return 120;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);

    FILE* file = _wfopen(argv[1], L"w");
    if (file == NULL || fprintf(file, "%lu\n", (unsigned long)code) < 0 || fclose(file) != 0) {
        fwprintf(stderr, L"exit_code_spawner: cannot write %ls\n", argv[1]);
        return 120;
    }
    return 0;
}
