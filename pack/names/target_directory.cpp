/*
 * Foretells at pack time how the launcher's target directory will turn out.
 * target_directory_problems judges the template's text, its keys and the build constants behind
 * them; target_path_problems expands the template with sample values and measures the resulting
 * paths. Both collect messages and go on after a problem, except for an empty template.
 * template_keys and typical_expansion read braces by the same rules and have to stay alike, or the
 * keys checked would not be the keys measured.
 */
#include "pack/names/target_directory.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "pack/base/text_encoding.h"
#include "pack/names/record_names.h"

namespace tavril {

namespace {

std::string upper(std::string text)
{
    // toupper is undefined for negative values other than EOF, and the bytes of non-ASCII UTF-8
    // are negative where char is signed; hence the cast.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Characters in one component of a path on Windows file systems.
constexpr size_t FOLDER_NAME_LIMIT = 255;

std::u16string wide(const std::string& text)
{
    // Invalid UTF-8 counts as empty text here. For the build constants directory_name_problem
    // reports it.
    return utf8_to_utf16(text).value_or(std::u16string());
}

// In upper case, because keys are compared after upper(). A key added here needs a branch in
// typical_expansion as well, or it would add nothing to the estimated length.
const char* const KNOWN_KEYS[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID",
                                  "HOME", "CACHE_DIR", "PROGRAM_DATA", "COMPANY", "PRODUCT", "VERSION",
                                  "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};

}  // namespace

std::vector<std::string> template_keys(const std::string& path_template)
{
    std::vector<std::string> keys;
    // Has a value only while a key is open, which tells the empty key in "{}" from no key at all.
    // A second '{' starts again, so "{a{TEMP}" yields TEMP alone, and a '}' with no open key is
    // plain text.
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

const char* profile_key(const std::string& path_template)
{
    for (const char* key : {"CACHE_DIR", "HOME", "TEMP"}) {
        // The closing brace is part of the comparison, so a longer key that merely begins with
        // TEMP does not match.
        std::string opening = std::string("{") + key + "}";
        if (path_template.size() >= opening.size() && upper(path_template.substr(0, opening.size())) == opening)
            return key;
    }
    return nullptr;
}

std::vector<std::string> target_directory_problems(const TargetNames& names)
{
    std::vector<std::string> problems;
    if (names.path_template.empty()) {
        problems.push_back("--template is empty: the launcher would have no target directory to expand");
        return problems;
    }
    std::u16string units = wide(names.path_template);
    // Looking at the last '{' is enough, since an earlier one left open is restarted by the next.
    // The position in the message counts UTF-16 units from one.
    size_t open = units.rfind(u'{');
    if (open != std::u16string::npos && units.find(u'}', open) == std::u16string::npos)
        problems.push_back("--template \"" + display_name(names.path_template) +
                           "\": the '{' at character " + std::to_string(open + 1) +
                           " is never closed; the launcher would drop it and all that follows");
    // Components without a key are folder names as they stand; the prefix of
    // the long form (\\?\ or \\?\UNC\) is none.
    size_t start = 0;
    // The longer prefix is tried first because it begins with the shorter one; the other way
    // round, UNC would be checked as a folder name.
    for (std::u16string prefix : {u"\\\\?\\UNC\\", u"\\\\?\\"}) {
        if (units.compare(0, prefix.size(), prefix) == 0) {
            start = prefix.size();
            break;
        }
    }
    // start moves on with each component, while first keeps the place where the path proper
    // begins, the only one where a drive such as C: may stand.
    const size_t first = start;
    // i runs one past the last unit, so the end of the text closes the last component as a
    // separator would. In C:\App\{PRODUCT} the drive is passed over, App is checked as a folder
    // name, and {PRODUCT} is left to the loop over the keys.
    for (size_t i = start; i <= units.size(); ++i) {
        if (i < units.size() && units[i] != u'\\' && units[i] != u'/')
            continue;
        std::u16string component = units.substr(start, i - start);
        bool drive = start == first && component.size() == 2 && component[1] == u':';
        if (component.find_first_of(u"{}") == std::u16string::npos && !drive) {
            std::string problem = literal_component_problem(component);
            if (!problem.empty())
                problems.push_back("--template \"" + display_name(names.path_template) + "\": " + problem +
                                   "; the launcher could not create its target directory");
        }
        start = i + 1;
    }
    // Options already looked at: {VERSION} and {FILE_VERSION} both take --app-version, and a bad
    // value is reported once, not for each key.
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
            // Serves VERSION, FILE_VERSION and PRODUCT_VERSION. The PRODUCT test above compares
            // the whole key, so it does not catch the last of these.
            option = "--app-version";
            value = &names.version;
        }
        // Without a value the key does not come from a build option and there is nothing to check.
        // This test has to stand first, as option is then null too and must not be compared with a
        // string.
        if (!value || std::find(checked.begin(), checked.end(), option) != checked.end())
            continue;
        checked.push_back(option);
        // An empty value is a problem as well, so a template with {COMPANY} needs a --company.
        std::string problem = directory_name_problem(*value);
        if (problem.empty() && wide(*value).size() > FOLDER_NAME_LIMIT)
            problem = "it is " + std::to_string(wide(*value).size()) + " characters long; a folder name has at most " +
                      std::to_string(FOLDER_NAME_LIMIT);
        if (!problem.empty())
            problems.push_back(std::string(option) + " \"" + display_name(*value) +
                               "\" cannot be a directory name on Windows (" + problem +
                               "), and the target directory holds it through {" + name +
                               "}: the launcher would fail to unpack");
    }
    return problems;
}

namespace {

// The next two constants are built from this one, so it has to be defined before them. The lengths
// are 29 for the profile, 43 for the local application data and 39 for Downloads.
const std::u16string PROFILE = u"C:\\Users\\" + std::u16string(20, u'u');
const std::u16string LOCAL_APP_DATA = PROFILE + u"\\AppData\\Local";
const std::u16string DOWNLOADS = PROFILE + u"\\Downloads";
// ".~tavril-unpack-<pid>.tmp" beside a new target directory, the largest pid.
const size_t STAGING_SUFFIX = std::u16string(u".~tavril-unpack-4294967295.tmp").size();

// The template expanded as the launcher would on the typical machine; the
// clock, the random part and the process id at their longest.
std::u16string typical_expansion(const TargetNames& names, const std::u16string& launcher_file_name)
{
    const std::u16string program = DOWNLOADS + u"\\" + launcher_file_name;
    std::u16string out;
    // Literal text is gathered as bytes and converted in one piece at the next key or at the end.
    // Converting char by char would cut a multi-byte character apart, and wide() gives nothing for
    // a fragment.
    std::string literal;
    std::optional<std::string> key;
    for (char c : names.path_template) {
        if (c == '{') {
            out += wide(literal);
            literal.clear();
            key.emplace();
        } else if (c == '}' && key) {
            // A key that matches no branch adds nothing; reporting it is left to
            // target_directory_problems. PROGRAM_BASE cuts four characters, so a path ending in
            // setup.exe then ends in setup.
            std::string k = upper(*key);
            key.reset();
            if (k == "TEMP")
                out += LOCAL_APP_DATA + u"\\Temp";
            else if (k == "HOME")
                out += PROFILE;
            else if (k == "CACHE_DIR")
                out += LOCAL_APP_DATA;
            else if (k == "PROGRAM_DATA")
                out += u"C:\\ProgramData";
            else if (k == "PROGRAM")
                out += program;
            else if (k == "PROGRAM_BASE")
                out += program.size() > 4 ? program.substr(0, program.size() - 4) : program;
            else if (k == "PROGRAM_DIR")
                out += DOWNLOADS;
            else if (k == "PID")
                out += u"4294967295";
            else if (k == "RANDOM")
                out += std::u16string(11, u'r');
            else if (k == "TIME_US")
                out += u"999999";
            else if (k == "TIME")
                out += u"133000000000000000";
            else if (k == "COMPANY")
                out += wide(names.company);
            else if (k == "PRODUCT")
                out += wide(names.product);
            else if (k.find("VERSION") != std::string::npos)
                out += wide(names.version);
        } else if (key) {
            *key += c;
        } else {
            literal += c;
        }
    }
    // A key still open at this point is dropped, as in template_keys.
    out += wide(literal);
    // A relative target is completed against the current folder.
    bool absolute = out.size() >= 2 && (out[1] == u':' || (out[0] == u'\\' && out[1] == u'\\'));
    // "{PRODUCT}" with the product Demo becomes a folder in Downloads: 39 + 1 + 4 = 44 characters.
    if (!absolute)
        out = DOWNLOADS + u"\\" + out;
    return out;
}

std::string count(size_t n)
{
    std::string digits = std::to_string(n);
    // Works from the right, so the places still to come do not shift: 1234567 becomes 1234,567 and
    // then 1,234,567. Numbers of up to three digits stay as they are.
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

std::vector<std::string> target_path_problems(const TargetNames& names, const std::u16string& main_record,
                                              const std::u16string& longest_record,
                                              const std::u16string& launcher_file_name)
{
    std::vector<std::string> problems;
    std::u16string target = typical_expansion(names, launcher_file_name);
    const std::string where = " on a typical machine (local application data in C:\\Users\\<20 characters>\\AppData\\Local)";
    const std::string shorten = "; shorten the --template, --company, --product or --app-version";
    // Files are measured in the staging directory, whose name is the target's plus the suffix of
    // 30 characters; the 1 is the separator. A target of 44 and a longest record of 100 give 44 +
    // 30 + 1 + 100 = 175.
    size_t deepest = target.size() + STAGING_SUFFIX + 1 + longest_record.size();
    // A path of exactly the limit is already too long, so the message gives one less, 4,095, as
    // the most allowed.
    if (deepest >= LAUNCHER_PATH_LIMIT)
        problems.push_back("the launcher's deepest path would be about " + count(deepest) + " characters" + where +
                           ", over its limit of " + count(LAUNCHER_PATH_LIMIT - 1) + " (" +
                           display_name(utf16_to_utf8(longest_record)) + " in the staged target directory)" +
                           shorten + " or the longest file name");
    // Measured in the final directory, hence without the staging suffix. Here the limit itself is
    // still allowed: 259 passes and 260 is reported. The two checks are independent, so both
    // messages can appear.
    size_t program = target.size() + 1 + main_record.size();
    if (program > STARTABLE_PATH_LIMIT)
        problems.push_back("the main executable's path would be about " + count(program) + " characters" + where +
                           ", over the " + count(STARTABLE_PATH_LIMIT) + " of a program Windows starts" + shorten +
                           " or the main executable's name");
    return problems;
}

}  // namespace tavril
