#include "pack/commands/version_defaults.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/base/visible_text.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/image/version_info.h"
#include "pack/names/record_names.h"
#include "pack/resources/resources.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

bool is_exe_name(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// The main executable as the pack will choose it: --main, or the only .exe at
// the folder's top. Where that cannot be told, the reason; the pack itself
// then reports the folder's problem in full.
fs::path main_executable(const fs::path& dir, const std::string& main_option, std::string& why_not)
{
    if (!main_option.empty()) {
        std::string name = main_option;
        std::replace(name.begin(), name.end(), '\\', '/');
        return dir / path_from_utf8(name);
    }
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::string name = path_to_utf8(it->path().filename());
        std::error_code kind_error;
        if (is_exe_name(name) && it->is_regular_file(kind_error))
            found.push_back(it->path());
    }
    if (error) {
        why_not = shown(dir) + " cannot be read";
        return {};
    }
    if (found.size() != 1) {
        why_not = found.empty() ? "no .exe file at the top of " + shown(dir)
                                : "several .exe files at the top of " + shown(dir) + "; choose one with --main";
        return {};
    }
    return found.front();
}

std::string dotted(const std::array<uint16_t, 4>& v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

bool is_version(const std::u16string& text)
{
    try {
        parse_version_text(text);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

LauncherNames launcher_names(const LauncherNames& given, const std::string& main_option,
                             const std::optional<SeenPath>& app_dir)
{
    LauncherNames names = given;
    if (!app_dir) {
        for (auto [value, option] : {std::pair{&given.company, "--company"}, {&given.product, "--product"},
                                     {&given.version, "--app-version"}}) {
            if (value->empty())
                throw UsageError(std::string(option) + " is required");
        }
        return names;
    }
    if (!given.company.empty() && !given.product.empty() && !given.version.empty())
        return names;

    std::string why_not;
    fs::path main = main_executable(app_dir->path, main_option, why_not);
    std::optional<ExecutableVersion> info;
    if (!main.empty()) {
        try {
            MappedFile file(main);
            info = read_executable_version(file.bytes());
            if (!info)
                why_not = shown(main) + " carries no version information";
        } catch (const std::runtime_error& e) {
            why_not = shown(main) + ": " + e.what();
        }
    }
    // Every value still missing is named at once, with what would supply it.
    std::vector<std::string> options, entries, taken;
    auto missing = [&](const char* option, const char* entry) {
        options.push_back(option);
        entries.push_back(entry);
    };
    if (names.company.empty()) {
        if (info && !info->company.empty()) {
            names.company = info->company;
            taken.push_back("company \"" + message_text(utf16_to_utf8(names.company)) + "\" (CompanyName)");
        } else {
            missing("--company", "CompanyName");
        }
    }
    if (names.product.empty()) {
        if (info && !info->product.empty()) {
            names.product = info->product;
            taken.push_back("product \"" + message_text(utf16_to_utf8(names.product)) + "\" (ProductName)");
        } else {
            missing("--product", "ProductName");
        }
    }
    if (names.version.empty()) {
        if (info && !info->product_version.empty() && is_version(info->product_version)) {
            names.version = info->product_version;
            taken.push_back("version " + utf16_to_utf8(names.version) + " (ProductVersion)");
        } else if (info && info->file_version) {
            // A ProductVersion such as "2.1 beta" cannot name a version
            // folder; the numbers beside it can.
            const std::string version = dotted(*info->file_version);
            names.version = std::u16string(version.begin(), version.end());
            std::string why = info->product_version.empty()
                                  ? "no ProductVersion"
                                  : "ProductVersion \"" + message_text(utf16_to_utf8(info->product_version)) +
                                        "\" is not 1 to 4 dotted numbers";
            taken.push_back("version " + version + " (the fixed file version: " + why + ")");
        } else {
            missing("--app-version", "ProductVersion");
        }
    }
    if (!options.empty()) {
        auto joined = [](const std::vector<std::string>& parts) {
            std::string text;
            for (size_t i = 0; i < parts.size(); ++i)
                text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
            return text;
        };
        if (why_not.empty())
            why_not = shown(main) + "'s version information has no " + joined(entries);
        throw UsageError(joined(options) + (options.size() == 1 ? " is" : " are") + " required (" + why_not +
                         "): give " + (options.size() == 1 ? "it" : "them") + ", or put " + joined(entries) +
                         " into the main executable's version information");
    }
    std::string line;
    for (const std::string& part : taken)
        line += (line.empty() ? "" : ", ") + part;
    std::fprintf(stderr, "tavril-pack: from the version information of %s: %s\n", shown(main).c_str(),
                 line.c_str());
    return names;
}

}  // namespace tavril
