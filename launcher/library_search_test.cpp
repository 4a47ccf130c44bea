// Library search in an image linked as the launcher is: restricted before
// main, and system libraries found in the system folder only. app_part.dll
// lies beside this test's executable, as a planted library would.
#include <gtest/gtest.h>

#include <windows.h>
#include <wchar.h>

#include "paths/system_library.h"

namespace {

const wchar_t* const BESIDE = L"app_part.dll";

bool in_system_folder(HMODULE module)
{
    wchar_t system[MAX_PATH], path[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return module != nullptr && GetModuleFileNameW(module, path, MAX_PATH) > length &&
           _wcsnicmp(path, system, length) == 0 && path[length] == L'\\';
}

}  // namespace

TEST(LibrarySearch, ALibraryBesideTheImageIsNotFoundByNameFromTheStart)
{
    // It is there and loads when asked for there by name.
    HMODULE asked = LoadLibraryExW(BESIDE, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    ASSERT_NE(asked, nullptr) << "the fixture library is missing beside the test";
    FreeLibrary(asked);
    // The search by name, as system code does it, no longer looks there:
    // nothing of main() restricted it, the image did before main().
    HMODULE found = LoadLibraryW(BESIDE);
    EXPECT_EQ(found, nullptr);
    if (found != nullptr)
        FreeLibrary(found);
}

// Whatever the process's search: here the default one, the image's folder
// first, which is what runs before the restriction or where it is missing.
TEST(LibrarySearch, SystemLibrariesComeFromTheSystemFolderOnly)
{
    ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    HMODULE found = LoadLibraryW(BESIDE);
    EXPECT_NE(found, nullptr) << "the default search no longer finds the fixture library beside the test";
    if (found != nullptr)
        FreeLibrary(found);
    EXPECT_EQ(load_system_library(BESIDE), nullptr);
    for (const wchar_t* name : {L"shell32.dll", L"ole32.dll", L"advapi32.dll", L"user32.dll"})
        EXPECT_TRUE(in_system_folder(load_system_library(name))) << testing::PrintToString(std::wstring(name));
    restrict_library_search();
}
