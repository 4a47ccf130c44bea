#include "paths/system_library.h"

#include <wchar.h>

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD);

// Set only where the current directory had to be taken out the old way,
// which child processes inherit.
bool dll_directory_set = false;

// Looked up rather than imported: Windows 7 has it only with KB2533623,
// older systems not at all, and the image must still start there. Where it
// is, LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_ flags too; where it is
// not, they fail or, on the oldest systems, are ignored.
SetDefaultDllDirectoriesFunction set_default_dll_directories()
{
    return function_in<SetDefaultDllDirectoriesFunction>(GetModuleHandleW(L"kernel32.dll"),
                                                         "SetDefaultDllDirectories");
}

}  // namespace

void restrict_library_search()
{
    auto set_default = set_default_dll_directories();
    if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    dll_directory_set = SetDllDirectoryW(L"") != FALSE;
}

void release_library_search_for_child()
{
    if (dll_directory_set)
        SetDllDirectoryW(nullptr);
    dll_directory_set = false;
}

HMODULE load_system_library(const wchar_t* name)
{
    if (set_default_dll_directories() != nullptr)
        return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Without the flags: by its full path, which also has its dependencies
    // looked for in the system folder first.
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    size_t name_length = wcslen(name);
    if (length == 0 || length + 1 + name_length >= MAX_PATH)
        return nullptr;
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, name_length + 1);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
