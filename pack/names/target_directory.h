// What the launcher will make of the target-directory template on the user's
// machine, told at pack time: keys it does not know, and build constants
// that cannot be directory names, make a launcher that can only fail.
#pragma once

#include <string>
#include <vector>

namespace tavril {

// The keys of a template as the launcher reads them: '{' (re)starts a key,
// '}' ends it, a key still open at the end is dropped.
std::vector<std::string> template_keys(const std::string& path_template);

// The template's one grammar, the launcher's too: literal text and {KEY}
// placeholders, KEY one of the launcher's keys in any letter case. A '{' that
// opens no known key, one never closed or one inside a key, and a '}' outside
// one are errors; braces have no escape. The message names the template and
// the character's position (counted from 1); empty when it holds.
std::string template_grammar_problem(const std::string& path_template);

// Why the template names the system's device namespace instead of a folder:
// \\.\, \??\, \\?\ before anything but a drive, UNC\ or a drive folder's
// key (\\?\GLOBALROOT, \\?\Volume{...}), and behind \\?\ what the prefix
// leaves unresolved ('/', "." and "..", a trailing dot or blank). Empty when
// it names a folder.
std::string template_device_problem(const std::string& path_template);

struct TargetNames {
    std::string path_template;   // UTF-8, as given
    std::string company;
    std::string product;
    std::string version;
};

// One message for each problem, naming the option, the value and the
// character or rule; empty when the launcher can make its target directory:
// an empty template, a break of the template's grammar, a
// literal component Windows cannot create (a reserved device name, say), or
// a build constant used by the template that cannot be a folder name.
std::vector<std::string> target_directory_problems(const TargetNames& names);

// The key that puts a template inside the user's profile ("CACHE_DIR",
// "HOME" or "TEMP", in any letter case, anywhere in it), or null.
const char* profile_key(const std::string& path_template);

// The path limits the launcher works within, told for a typical machine: the
// template expanded for a profile folder C:\Users\<20 characters>, and the
// launcher started from that profile's Downloads folder.
constexpr size_t LAUNCHER_PATH_LIMIT = 4096;   // characters of any path it forms
constexpr size_t STARTABLE_PATH_LIMIT = 259;   // characters of a program path Windows starts

// One message for each limit that the target directory, a file below it
// (staging included) or the main executable's path would pass, with the
// estimated length and the limit. Names are record names (UTF-16, '').
std::vector<std::string> target_path_problems(const TargetNames& names, const std::u16string& main_record,
                                              const std::u16string& longest_record,
                                              const std::u16string& launcher_file_name);

}  // namespace tavril
