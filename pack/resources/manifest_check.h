// The process manifest of a launcher: the built-in one, the same asking for
// administrator rights, or one the user gives, checked before it is placed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavril {

// The built-in manifest with requestedExecutionLevel requireAdministrator
// instead of asInvoker, and nothing else changed.
std::string administrator_manifest();

// Checks manifest bytes as the loader will read them: well-formed XML whose
// root is the asm.v1 assembly element, and whose requestedExecutionLevel, if
// any, asks for asInvoker, highestAvailable or requireAdministrator. Throws
// std::runtime_error "what:LINE: reason" otherwise. A manifest the loader
// refuses keeps the launcher from starting at all, with only a
// side-by-side error to show for it.
void check_manifest(const std::string& bytes, const std::string& what);

// Whether checked manifest bytes ask for administrator rights
// (requireAdministrator, or highestAvailable, which an administrator's run
// gets them with).
bool manifest_asks_elevation(const std::string& bytes);

// The manifest a launcher gets: the given file's bytes once checked, else
// the administrator manifest when asked for, else empty (the built-in one).
// Throws std::runtime_error naming the file when it cannot be read or used.
std::string chosen_manifest(const std::optional<std::filesystem::path>& file, bool administrator);

}  // namespace tavril
