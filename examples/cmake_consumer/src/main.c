/* Prints the DLL's greeting and the data folder's message, then exits with
   the number given as its first argument (0 without one). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "greeting.h"

int main(int argc, char** argv)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return 100;
    char* slash = strrchr(path, '\\');
    if (!slash)
        return 101;
    strcpy(slash + 1, "data\\levels\\message.txt");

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
    return argc > 1 ? atoi(argv[1]) : 0;
}
