// The names the launcher accepts for payload records. A name is appended to
// the target directory, so one that could reach outside it, or that Windows
// would take for something other than a file below it, is refused before
// anything of its record is written.
#pragma once

// Why name cannot be written below the target directory ("has a '..'
// component", "contains ':'", ...), or null when it can.
const char* record_name_problem(const wchar_t* name);
