// What an image does about library search before any code of its own runs.
// Linked into the launcher image and tavril-pack.exe directly (not through a
// library, which the linker would leave these unreferenced objects out of).
#include <windows.h>

#include "paths/system_library.h"

namespace {

// The loader calls an image's TLS callbacks before its entry point, so before
// the runtime's start-up, static constructors and every later callback:
// nothing of the image can load a library by name before this.
void NTAPI restrict_at_process_start(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        restrict_library_search();
}

}  // namespace

// The runtime's callback table starts after .CRT$XLA; the linker orders the
// parts by name, so this one comes before the runtime's own (.CRT$XLB on).
extern "C" __attribute__((section(".CRT$XLAB"), used)) const PIMAGE_TLS_CALLBACK tavril_library_search_callback =
    restrict_at_process_start;

// The load configuration: on Windows 10 1607 and later the loader searches
// the dependencies of this image's static imports (and of theirs) only in the
// system folder. The headers still call that field Reserved1. The linker does
// not point the image at it: cmake/set_load_config.py does, after the link.
extern "C" __attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    LOAD_LIBRARY_SEARCH_SYSTEM32, 0, 0, 0, 0};
