// Which Windows subsystem a launcher is marked with: the main executable's,
// unless the command line says otherwise. A console program behind a
// windowed launcher would open a console of its own and leave its caller's
// prompt at once; a windowed one behind a console launcher would bring up a
// console window nobody asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavril {

enum class ProgramKind { gui, console };

// The kind of program whose file starts with bytes (its headers are
// enough). Throws std::runtime_error beginning with what when it is no
// program Windows can start.
ProgramKind program_kind(std::string_view bytes, const std::string& what);

// The PE subsystem value of the launcher: chosen when given (--console,
// --windowed), else the main executable's kind, else windowed (a ready
// payload whose first record cannot be read as a program).
uint16_t launcher_subsystem(std::optional<ProgramKind> main_kind, std::optional<ProgramKind> chosen);

}  // namespace tavril
