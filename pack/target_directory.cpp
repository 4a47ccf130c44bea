/*
 * Turns a path template and the build constants into a list of messages. template_keys cuts the
 * keys out of the template; target_directory_problems looks each one up in upper case and, for
 * keys that stand for a build constant, passes that constant to directory_name_problem. Constants
 * the template does not use are not checked. Problems are gathered, not thrown, so one call
 * reports them all.
 */
#include "pack/target_directory.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "pack/record_names.h"

namespace tavril {

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const char* const KNOWN_KEYS[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID",
                                  "HOME", "CACHE_DIR", "COMPANY", "PRODUCT", "VERSION",
                                  "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};

}  // namespace

// {A{TEMP}/x} gives TEMP alone: the second opening brace drops A, and the last closing brace finds
// no open key. An empty pair of braces gives an empty key, which is then reported as unknown.
std::vector<std::string> template_keys(const std::string& path_template)
{
    std::vector<std::string> keys;
    std::optional<std::string> key;
    for (char c : path_template) {
        if (c == '{')
            key.emplace();
        else if (c == '}' && key) {
            keys.push_back(*key);
            key.reset();
        } else if (key)
            *key += c;
    }
    return keys;
}

std::vector<std::string> target_directory_problems(const TargetNames& names)
{
    std::vector<std::string> problems;
    std::vector<std::string> checked;
    for (const std::string& key : template_keys(names.path_template)) {
        // Keys match without regard to letter case, as in the launcher.
        std::string name = upper(key);
        if (std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), name) == std::end(KNOWN_KEYS)) {
            problems.push_back("--template: {" + display_name(key) +
                               "} is no key the launcher knows; it would stop with an expansion error");
            continue;
        }
        const char* option = nullptr;
        const std::string* value = nullptr;
        if (name == "COMPANY") {
            option = "--company";
            value = &names.company;
        } else if (name == "PRODUCT") {
            option = "--product";
            value = &names.product;
        } else if (name.find("VERSION") != std::string::npos) {
            // FILE_VERSION and PRODUCT_VERSION come here too; all three share the one version
            // value.
            option = "--app-version";
            value = &names.version;
        }
        if (!value || std::find(checked.begin(), checked.end(), option) != checked.end())
            continue;
        // Marked before the check, so a constant used through several keys gives one message at
        // most, naming the first key.
        checked.push_back(option);
        std::string problem = directory_name_problem(*value);
        if (!problem.empty())
            problems.push_back(std::string(option) + " \"" + display_name(*value) +
                               "\" cannot be a directory name on Windows (" + problem +
                               "), and the target directory holds it through {" + name +
                               "}: the launcher would fail to unpack");
    }
    return problems;
}

}  // namespace tavril
