/* Prints the DLL's greeting, the data folder's message, the plugin's text
   and where it was loaded from, and the helper's exit status, then exits
   with the number given as its first argument (0 without one). */
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "greeting.h"

typedef const char* (*shout_text_function)(void);

/* Loads plugins\shout.dll by its full path beside the program: never by a
   bare name, which the loader would look up elsewhere too. */
static int run_plugin(const char* folder)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%splugins\\shout.dll", folder);
    HMODULE plugin = LoadLibraryA(path);
    if (!plugin) {
        printf("could not load %s (error %lu)\n", path, GetLastError());
        return 0;
    }
    shout_text_function shout = (shout_text_function)(void (*)(void))GetProcAddress(plugin, "shout_text");
    char loaded[MAX_PATH];
    DWORD length = GetModuleFileNameA(plugin, loaded, MAX_PATH);
    if (!shout || length == 0 || length == MAX_PATH)
        return 0;
    printf("%s (loaded from %s)\n", shout(), loaded);
    return 1;
}

int main(int argc, char** argv)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return 100;
    char* slash = strrchr(path, '\\');
    if (!slash)
        return 101;
    slash[1] = 0;
    char folder[MAX_PATH];
    strcpy(folder, path);
    strcat(path, "data\\levels\\message.txt");

    printf("%s\n", greeting_text());
    FILE* file = fopen(path, "r");
    if (!file) {
        printf("no data\\levels\\message.txt beside the program\n");
        return 102;
    }
    char line[256];
    while (fgets(line, sizeof line, file))
        fputs(line, stdout);
    fclose(file);
    if (!run_plugin(folder))
        return 103;
    char helper[MAX_PATH];
    snprintf(helper, sizeof helper, "%stools\\helper.exe", folder);
    fflush(stdout);
    intptr_t status = _spawnl(_P_WAIT, helper, "helper.exe", NULL);
    printf("helper.exe ended with %d\n", (int)status);
    return argc > 1 ? atoi(argv[1]) : 0;
}
