// Functions of system libraries found at run time, for what older systems
// lack or what only some starts need.
#pragma once

#include <windows.h>

// The function name in library, as what it is (null when it is missing):
// through a plain function pointer, which every function pointer type may be
// cast from without a warning.
template <typename Function>
Function function_in(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}
