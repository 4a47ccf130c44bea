#include "pack/commands/version_defaults.h"

#include <cstdio>
#include <vector>

#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/base/visible_text.h"
#include "pack/files/mapped_file.h"
#include "pack/image/subsystem.h"
#include "pack/image/version_info.h"
#include "pack/resources/resources.h"

namespace tavril {

namespace {

std::string dotted(const std::array<uint16_t, 4>& v)
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

// Asks parse_version_text itself, the same function plan_pack applies to the final version, so
// both accept the same texts.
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

MainExecutableFace read_main_face(const AppFolder& folder, const std::string& main)
{
    // The main executable as the scan found it: the file read is the one
    // that will be packed.
    MainExecutableFace face;
    face.shown = shown_path(folder.dir, main);
    const AppFile& file = folder_file(folder, main);
    MappedFile mapped(SeenPath{file.source, file.seen});
    program_kind(mapped.bytes(), "main executable " + face.shown);
    try {
        face.version = read_executable_version(mapped.bytes());
        if (!face.version)
            face.version_problem = face.shown + " carries no version information";
    } catch (const std::runtime_error& e) {
        face.version_problem = e.what();
    }
    face.icon = executable_icon(mapped.bytes(), face.shown);
    return face;
}

LauncherNames launcher_names(const LauncherNames& given, const MainExecutableFace* face,
                             std::vector<std::string>& taken)
{
    LauncherNames names = given;
    if (!face) {
        for (auto [value, option] : {std::pair{&given.company, "--company"}, {&given.product, "--product"},
                                     {&given.version, "--app-version"}}) {
            if (value->empty())
                throw UsageError(std::string(option) + " is required");
        }
        return names;
    }
    const std::string& shown_main = face->shown;
    std::string why_not = face->version_problem;
    const std::optional<ExecutableVersion>& info = face->version;
    // Every value still missing is named at once, with what would supply it.
    std::vector<std::string> options, entries;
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
            why_not = shown_main + "'s version information has no " + joined(entries);
        throw UsageError(joined(options) + (options.size() == 1 ? " is" : " are") + " required (" + why_not +
                         "): give " + (options.size() == 1 ? "it" : "them") + ", or put " + joined(entries) +
                         " into the main executable's version information");
    }
    return names;
}

}  // namespace tavril
