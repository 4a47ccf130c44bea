#include "pack/commands/pack_plan.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/commands/version_defaults.h"
#include "pack/files/file_io.h"
#include "pack/files/output_file.h"
#include "pack/names/name_patterns.h"
#include "pack/names/record_names.h"
#include "pack/names/version_folders.h"
#include "pack/payload/memory_budget.h"
#include "pack/resources/manifest_check.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

// Settles the thread count, so that the plan carries a number and not the 0 that stands for
// "decide for me". A count given by the user is kept as it is.
CompressionSettings compression_settings(const PackOptions& o)
{
    CompressionSettings settings;
    settings.level = o.level;
    settings.threads = o.threads;
    if (settings.threads == 0) {
        // hardware_concurrency may return 0 when the number of cores is unknown; that counts as
        // one core.
        int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // The level must be in settings by now, because the whole struct is handed over to find
        // the count.
        settings.threads = default_thread_count(settings, DEFAULT_MEMORY_BUDGET, cores);
    }
    return settings;
}

// Where a launcher that asks for administrator rights unpacks unless told:
// a folder only administrators may write.
const char* const ELEVATED_TEMPLATE = "{PROGRAM_DATA}\\{COMPANY}\\{PRODUCT}\\{VERSION}";

// The template the launcher carries. Inside a user's profile, every program
// that user runs unelevated may change what an elevated launcher then runs
// with administrator rights: refused, with or without --unchecked.
std::string launcher_template(const PackOptions& o, bool elevated)
{
    // A device path reaches what no folder check of a drive path sees: never
    // built, --unchecked or not.
    std::string device = template_device_problem(o.target_template);
    if (!device.empty())
        throw UsageError(device);
    if (!elevated)
        return o.target_template;
    if (!o.template_given)
        return ELEVATED_TEMPLATE;
    if (const char* key = profile_key(o.target_template))
        throw UsageError(std::string(o.uac_admin ? "--uac-admin" : "--manifest asks for administrator rights, and") +
                         " --template \"" + display_name(o.target_template) + "\" expands inside the user's profile ({" + key +
                         "}), where any program the user runs without elevation "
                         "could change what the launcher then runs with administrator rights; leave --template "
                         "out for " + ELEVATED_TEMPLATE + ", or start it with {PROGRAM_DATA}");
    return o.target_template;
}

bool quiet_run = false;

}  // namespace

SeenPath named_input(const std::string& option, const std::string& given, bool folder)
{
    const fs::path path = path_from_utf8(given);
    SeenPath seen;
    try {
        seen = seen_path(path);
    } catch (const std::runtime_error& e) {
        throw UsageError(option + ": " + e.what());
    }
    std::error_code ignored;
    const std::string where = " (" + shown(fs::absolute(path, ignored).lexically_normal()) + ")";
    const std::string named = option + " " + shown(path) + ": ";
    if (!seen.facts)
        throw UsageError(named + (folder ? "no such folder" : "no such file") + where);
    if (folder && seen.facts->kind != FileKind::directory)
        throw UsageError(named + "not a folder but " + seen.facts->kind_text + where);
    if (!folder && seen.facts->kind != FileKind::regular)
        throw UsageError(named + "is " + seen.facts->kind_text + ", not a file" + where);
    return seen;
}

namespace {

// The main executable as the folder and --main choose it. Without --main,
// the only .exe at the top that a pattern left out is named for what it is.
std::string main_executable(const AppFolder& folder, const std::vector<NamePattern>& patterns,
                            const std::string& option)
{
    try {
        return choose_main_executable(folder, option);
    } catch (const std::runtime_error& e) {
        if (!option.empty())
            throw;
        std::vector<const LeftOut*> programs;
        for (const LeftOut& out : folder.left_out) {
            if (!out.folder && main_executable_candidate(out.name))
                programs.push_back(&out);
        }
        std::sort(programs.begin(), programs.end(),
                  [](const LeftOut* a, const LeftOut* b) { return a->name < b->name; });
        bool none_left = std::string(e.what()).find("no .exe file at the top") != std::string::npos;
        if (none_left && programs.size() == 1)
            throw UsageError("--exclude " + display_name(patterns[programs.front()->pattern].text()) +
                             " matches the main executable " + display_name(programs.front()->name) +
                             ", which cannot be left out");
        std::string left;
        for (const LeftOut* program : programs)
            left += (left.empty() ? "" : ", ") + display_name(program->name);
        // --main names itself; without it the folder is what is wrong.
        throw std::runtime_error(std::string("APP_DIR ") + e.what() +
                                 (none_left && !left.empty() ? " (--exclude leaves out " + left + ")" : ""));
    }
}

}  // namespace

void wear_face(ResourceSpec& resources, const std::optional<IconResources>& icon,
               const std::optional<ExecutableVersion>& version, std::vector<std::string>& taken)
{
    if (icon && !resources.icon) {
        resources.app_icon = icon;
        taken.push_back("its icon (" + std::to_string(icon->images.size()) + " images)");
    }
    if (!version)
        return;
    resources.app_strings = version->strings;
    std::vector<std::string> keys;
    for (const auto& [key, value] : version_strings(resources)) {
        for (const auto& [app_key, app_value] : resources.app_strings) {
            // The names are told with the version, when they are taken.
            bool named = key == u"CompanyName" || key == u"ProductName" ||
                         (key == u"ProductVersion" && value == resources.version);
            if (app_key == key && app_value == value && !named)
                keys.push_back(utf16_to_utf8(key));
        }
    }
    if (!keys.empty())
        taken.push_back(comma_list(keys));
}

std::string comma_list(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

void set_quiet(bool quiet)
{
    quiet_run = quiet;
}

bool quiet()
{
    return quiet_run;
}

void warn(const std::string& text)
{
    if (!quiet_run)
        std::fprintf(stderr, "tavril-pack: warning: %s\n", text.c_str());
}

// Without unchecked the first problem throws and the rest go unmentioned; with it each one is
// printed, in order. An empty list passes silently.
void refuse_unless_unchecked(const std::vector<std::string>& problems, bool unchecked)
{
    for (const std::string& problem : problems) {
        if (!unchecked)
            throw UsageError(problem + " (--unchecked builds such a launcher all the same)");
        warn(problem);
    }
}

PackPlan plan_pack(const PackOptions& o)
{
    if (o.app_dir.empty() == o.payload.empty())
        throw UsageError(o.app_dir.empty() ? "nothing to pack: give APP_DIR or --payload FILE"
                                           : "give APP_DIR or --payload FILE, not both");
    if (o.output.empty())
        throw UsageError("no output: give -o OUT.exe");
    if (!o.main.empty() && !o.payload.empty())
        throw UsageError("--main goes with APP_DIR only: a payload's first record is its main executable");
    if (o.require_signed && !o.payload.empty())
        throw UsageError("--require-signed goes with APP_DIR only: it reads the folder's files");
    if (!o.exclude.empty() && !o.payload.empty())
        throw UsageError("--exclude goes with APP_DIR only: a ready payload's records are packed as they are");
    std::vector<NamePattern> patterns(o.exclude.begin(), o.exclude.end());
    // The main executable cannot be left out: a launcher without it starts
    // nothing.
    std::string main_name = o.main;
    std::replace(main_name.begin(), main_name.end(), '\\', '/');
    for (const NamePattern& pattern : patterns) {
        if (!main_name.empty() && pattern.matches(main_name))
            throw UsageError("--exclude " + display_name(pattern.text()) + " matches the main executable " +
                             display_name(o.main) + ", which cannot be left out");
    }
    if (!o.allow_missing.empty() && !o.payload.empty())
        throw UsageError("--allow-missing goes with APP_DIR only: the imports of a folder's files are checked");

    PackPlan plan;
    const LauncherNames given = {option_text(o.company, "--company"), option_text(o.product, "--product"),
                                 option_text(o.app_version, "--app-version")};
    ResourceSpec& resources = plan.resources;
    resources.description = option_text(o.description, "--description");
    resources.copyright = option_text(o.copyright, "--copyright");
    if (!o.icon.empty())
        resources.icon = named_input("--icon", o.icon, false);
    resources.progress_window = o.progress_window;
    if (!o.splash.empty())
        resources.splash = named_input("--splash", o.splash, false);
    if (!o.manifest.empty())
        named_input("--manifest", o.manifest, false);
    resources.manifest = chosen_manifest(o.manifest.empty() ? std::nullopt : std::optional(path_from_utf8(o.manifest)),
                                         o.uac_admin);
    const std::string target_template = launcher_template(o, manifest_asks_elevation(resources.manifest));
    plan.constants.target_template = option_text(target_template, "--template");
    if (o.keep_versions) {
        check_keep_versions(*o.keep_versions, target_template);
        plan.constants.keep_versions = static_cast<uint32_t>(*o.keep_versions);
    }

    plan.output = path_from_utf8(o.output);
    plan.output_name = option_text(path_to_utf8(plan.output.filename()), "-o");
    check_output_target(plan.output, "-o");
    plan.outputs = {{"-o", seen_path(plan.output)}};
    if (!o.payload_out.empty()) {
        plan.payload_out = path_from_utf8(o.payload_out);
        check_output_target(*plan.payload_out, "--payload-out");
        plan.outputs.push_back({"--payload-out", seen_path(*plan.payload_out)});
    }
    if (o.runtime)
        plan.runtime = named_input("--runtime", *o.runtime, false);
    std::optional<NamedPath> app_dir;
    if (!o.app_dir.empty())
        app_dir = NamedPath{"APP_DIR", named_input("APP_DIR", o.app_dir, true)};
    else
        plan.payload = named_input("--payload", o.payload, false);
    std::vector<NamedPath> inputs;
    if (resources.icon)
        inputs.push_back({"--icon", *resources.icon});
    if (resources.splash)
        inputs.push_back({"--splash", *resources.splash});
    if (!app_dir)
        inputs.push_back({"--payload", plan.payload});
    if (plan.runtime)
        inputs.push_back({"--runtime", *plan.runtime});
    check_output_clashes(plan.outputs, inputs, app_dir);
    plan.source_text = app_dir ? o.app_dir : shown(plan.payload.path);

    // The folder once, whole: the main executable, the version defaults and
    // the payload all take its files as this scan found them.
    std::optional<MainExecutableFace> face;
    if (app_dir) {
        try {
            plan.folder = scan_app_folder(app_dir->file, patterns);
        } catch (const std::runtime_error& e) {
            // What makes the folder one that cannot be packed, told as the
            // other inputs are: with what names it. A failure of the
            // machine stays one.
            const auto* file = dynamic_cast<const FileError*>(&e);
            if ((file && file->machine) || dynamic_cast<const SystemFailure*>(&e))
                throw;
            throw std::runtime_error(std::string("APP_DIR ") + e.what());
        }
        check_outputs_not_carried(plan.outputs, *plan.folder);
        plan.main = main_executable(*plan.folder, patterns, o.main);
        for (size_t i = 0; i < patterns.size(); ++i) {
            bool used = false;
            for (const LeftOut& out : plan.folder->left_out)
                used = used || out.pattern == i;
            if (!used)
                warn("--exclude " + display_name(patterns[i].text()) + " matches no file of " +
                     shown(plan.folder->dir));
        }
        face = read_main_face(*plan.folder, plan.main);
        plan.taken_from = face->shown;
    }
    const LauncherNames names = launcher_names(given, face ? &*face : nullptr, plan.taken);
    resources.company = plan.constants.company = names.company;
    resources.product = plan.constants.product = names.product;
    resources.version = plan.constants.version = names.version;
    resources.version_given = !o.app_version.empty();
    // The launcher wears the application's face where no option says
    // otherwise: its icon and every string of its version information.
    resources.original_filename = plan.output_name;
    if (face)
        wear_face(resources, face->icon, face->version, plan.taken);
    if (o.manifest.empty())
        resources.manifest = with_assembly_name(resources.manifest.empty() ? manifest_text() : resources.manifest,
                                                assembly_name(names.company, names.product));
    // A version the version information cannot hold fails with or without
    // --unchecked: say so before offering it.
    try {
        parse_version_text(resources.version);
    } catch (const std::runtime_error& e) {
        throw UsageError(std::string("--app-version: ") + e.what());
    }
    plan.target_names = {target_template, utf16_to_utf8(names.company), utf16_to_utf8(names.product),
                         utf16_to_utf8(names.version)};
    refuse_unless_unchecked(target_directory_problems(plan.target_names), o.unchecked);

    plan.subsystem = o.subsystem;
    plan.compression = compression_settings(o);
    plan.unchecked = o.unchecked;
    plan.no_index = o.no_index;
    plan.require_signed = o.require_signed;
    plan.dry_run = o.dry_run;
    plan.quiet = o.quiet;
    plan.allow_missing = o.allow_missing;
    return plan;
}

}  // namespace tavril
