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

struct TargetNames {
    std::string path_template;   // UTF-8, as given
    std::string company;
    std::string product;
    std::string version;
};

// One message for each problem, naming the option, the value and the
// character or rule; empty when the launcher can make its target directory.
std::vector<std::string> target_directory_problems(const TargetNames& names);

}  // namespace tavril
