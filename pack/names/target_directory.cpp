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

namespace {

bool known_key(const std::u16string& name)
{
    std::string ascii;
    for (char16_t c : name) {
        if (c > 0x7F)
            return false;
        ascii += static_cast<char>(c);
    }
    return std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), upper(ascii)) != std::end(KNOWN_KEYS);
}

// Characters (code points) in front of units[at], counted from 1.
size_t character_number(const std::u16string& units, size_t at)
{
    size_t n = 1;
    for (size_t i = 0; i < at; ++i)
        n += !(units[i] >= 0xDC00 && units[i] <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF);
    return n;
}

// text starts with ascii, ASCII letters compared without regard to case.
bool starts_with_folded(const std::u16string& text, const char* ascii)
{
    size_t n = std::char_traits<char>::length(ascii);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - 0x20) : text[i];
        if (c != static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ascii[i]))))
            return false;
    }
    return true;
}

bool is_separator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

}  // namespace

std::string template_grammar_problem(const std::string& path_template)
{
    const std::u16string units = wide(path_template);
    const std::string quoted = "--template \"" + display_name(path_template) + "\": ";
    auto at = [&](size_t i) { return "character " + std::to_string(character_number(units, i)); };
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'}')
            return quoted + "the '}' at " + at(i) + " closes no key (braces stand only around a key, with no escape)";
        if (units[i] != u'{')
            continue;
        size_t end = units.find_first_of(u"{}", i + 1);
        if (end == std::u16string::npos)
            return quoted + "the '{' at " + at(i) + " is never closed";
        if (units[end] == u'{')
            return quoted + "the '{' at " + at(i) + " is not closed before the '{' at " + at(end) +
                   " (keys do not nest, and braces have no escape)";
        const std::u16string name = units.substr(i + 1, end - i - 1);
        if (!known_key(name))
            return quoted + "the '{' at " + at(i) + " opens no key the launcher knows: {" +
                   display_name(utf16_to_utf8(name)) + "}";
        i = end;
    }
    return {};
}

std::string template_device_problem(const std::string& path_template)
{
    const std::u16string units = wide(path_template);
    const std::string quoted = "--template \"" + display_name(path_template) + "\": ";
    // \\.\ and \\?\ (either slash) and \??\ name the system's device
    // namespace, where a path reaches devices, volumes and links that no
    // folder check of a drive path sees.
    const bool prefix_shaped = units.size() >= 4 && is_separator(units[0]) && is_separator(units[1]) &&
                               (units[2] == u'.' || units[2] == u'?') && is_separator(units[3]);
    if (units.compare(0, 4, u"\\??\\") == 0)
        return quoted + "\\??\\ names the system's object namespace, not a folder; give a drive or UNC path";
    if (!prefix_shaped)
        return {};
    if (units[2] == u'.' || units.compare(0, 4, u"\\\\?\\") != 0)
        return quoted + "it starts with a device path (\\\\.\\ or //?/), which may name a device, a volume or a "
                        "link instead of a folder; give a drive or UNC path";
    // The long form \\?\ itself: a drive path or UNC\ behind it means what
    // it means without the prefix, as long as nothing in it is left for the
    // usual path rules to resolve (the prefix turns them off).
    std::u16string rest = units.substr(4);
    bool drive_behind = rest.size() >= 3 && ((rest[0] | 0x20) >= u'a' && (rest[0] | 0x20) <= u'z') && rest[1] == u':' &&
                        rest[2] == u'\\';
    bool unc_behind = starts_with_folded(rest, "UNC\\");
    bool folder_key_behind = false;
    for (const char* key : {"{CACHE_DIR}", "{HOME}", "{TEMP}", "{PROGRAM_DATA}"})
        folder_key_behind |= starts_with_folded(rest, key);
    if (!drive_behind && !unc_behind && !folder_key_behind)
        return quoted + "\\\\?\\ followed by anything but a drive, UNC\\ or a key of a drive folder names the "
                        "system's device namespace (\\\\?\\GLOBALROOT, \\\\?\\Volume{...}), not a folder";
    if (rest.find(u'/') != std::u16string::npos)
        return quoted + "behind \\\\?\\ a '/' is no separator but part of a name";
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != u'\\')
            continue;
        std::u16string component = rest.substr(start, i - start);
        if (component == u"." || component == u"..")
            return quoted + "behind \\\\?\\ a \"" + utf16_to_utf8(component) +
                   "\" component is not resolved but taken as a name";
        if (!component.empty() && (component.back() == u'.' || component.back() == u' '))
            return quoted + "behind \\\\?\\ the component \"" + display_name(utf16_to_utf8(component)) +
                   "\" keeps its trailing dot or blank, and names another folder than it does without the prefix";
        start = i + 1;
    }
    return {};
}

const char* profile_key(const std::string& path_template)
{
    // Wherever a profile key stands, the target is inside the profile or no
    // path at all: its value is a drive path, which can stand only at the
    // start (after \\?\ at most). So a key found anywhere counts, however
    // the template around it is spelt.
    const std::string text = upper(path_template);
    for (const char* key : {"CACHE_DIR", "HOME", "TEMP"}) {
        if (text.find(std::string("{") + key + "}") != std::string::npos)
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
    std::string grammar = template_grammar_problem(names.path_template);
    if (!grammar.empty())
        problems.push_back(grammar + "; the launcher would refuse it");
    // Components without a key are folder names as they stand; the prefix of
    // the long form (\\?\ or \\?\UNC\) is none.
    size_t start = 0;
    for (std::u16string prefix : {u"\\\\?\\UNC\\", u"\\\\?\\"}) {
        if (units.compare(0, prefix.size(), prefix) == 0) {
            start = prefix.size();
            break;
        }
    }
    const size_t first = start;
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
    std::vector<std::string> checked;
    for (const std::string& key : template_keys(names.path_template)) {
        // Keys match without regard to letter case, as in the launcher.
        std::string name = upper(key);
        if (std::find(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS), name) == std::end(KNOWN_KEYS))
            continue;   // the grammar's message names it
        const char* option = nullptr;
        const std::string* value = nullptr;
        if (name == "COMPANY") {
            option = "--company";
            value = &names.company;
        } else if (name == "PRODUCT") {
            option = "--product";
            value = &names.product;
        } else if (name.find("VERSION") != std::string::npos) {
            option = "--app-version";
            value = &names.version;
        }
        if (!value || std::find(checked.begin(), checked.end(), option) != checked.end())
            continue;
        checked.push_back(option);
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
