// Entry point of the launcher: a GUI-subsystem program that opens no window.
#include <windows.h>

#include "launcher/main_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return run_launcher();
}
