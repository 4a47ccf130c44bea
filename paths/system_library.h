// Libraries of the system, looked for in the system folder and nowhere else:
// a launcher is started from a Downloads folder, a stick or a share, where
// anyone may have left a DLL named after a system library.
#pragma once

#include <windows.h>

// Restricts the search for every library loaded later by name, by this
// process's code or by system code on its behalf, to the system folder. The
// image calls it before any other code of its own runs (a TLS callback).
// Where the system cannot restrict it (Windows 7 without its update, older
// systems), it at least takes the current directory out.
void restrict_library_search();

// Undoes, just before a child process is created, what the child would
// inherit of the restriction: only the fallback of older systems is
// inherited, and the application keeps its own search order.
void release_library_search_for_child();

// The library name (a bare file name, e.g. L"shell32.dll") from the system
// folder, its own dependencies looked for there first; null when it cannot be
// loaded from there.
HMODULE load_system_library(const wchar_t* name);

// The function name in library, as what it is (null when it is missing):
// through a plain function pointer, which every function pointer type may be
// cast from without a warning.
template <typename Function>
Function function_in(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The function name of the system library, as what it is, or null.
template <typename Function>
Function system_function(const wchar_t* library, const char* name)
{
    HMODULE module = load_system_library(library);
    return module != nullptr ? function_in<Function>(module, name) : nullptr;
}
