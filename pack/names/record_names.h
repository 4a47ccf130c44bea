// Which file names a launcher can carry: each becomes a path below the target
// directory on the user's Windows system, so it must be one that Windows can
// create there and that stays inside that directory.
#pragma once

#include <string>
#include <string_view>

namespace tavril {

// Why name cannot name a payload record; empty when it can. name is a path
// below the application folder in UTF-8, components separated by '/'.
std::string record_name_problem(std::string_view name);

// Why name (UTF-8) cannot be one directory name on Windows, naming the
// character or rule; empty when it can.
std::string directory_name_problem(std::string_view name);

// Why a literal component of a path template (UTF-16) names no folder that
// Windows can create: a character it forbids or a reserved device name.
// Empty when it can ("." and ".." can: the launcher resolves them).
std::string literal_component_problem(std::u16string_view component);

// The record name of a name without a problem: UTF-16, components joined by
// '\'.
std::u16string record_name(std::string_view name);

// The key under which Windows sees two names as the same file: letter case
// folded.
std::u16string folded_name(std::u16string_view name);

// name as it may be printed in a message: controls, format characters and
// bytes that are not UTF-8 are escaped (pack/base/visible_text.h).
std::string display_name(std::string_view name);

}  // namespace tavril
