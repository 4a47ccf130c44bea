// The names the launcher accepts for payload records. A name is appended to
// the target directory, so one that could reach outside it, or that Windows
// would take for something other than a file below it, is refused before
// anything of its record is written. tavril-pack applies the same rule to
// every payload it links, so the rule is written over 16-bit units, the
// launcher's wchar_t on Windows and char16_t on any host.
#pragma once

// Why name cannot be written below the target directory ("has a '..'
// component", "contains ':'", ...), or null when it can.
const char* record_name_problem(const char16_t* name);

#ifdef _WIN32
inline const char* record_name_problem(const wchar_t* name)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows names are UTF-16");
    return record_name_problem(reinterpret_cast<const char16_t*>(name));
}
#endif
