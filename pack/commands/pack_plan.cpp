#include "pack/commands/pack_plan.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/commands/version_defaults.h"
#include "pack/files/file_io.h"
#include "pack/files/output_file.h"
#include "pack/names/record_names.h"
#include "pack/names/version_folders.h"
#include "pack/payload/memory_budget.h"
#include "pack/resources/manifest_check.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

CompressionSettings compression_settings(const PackOptions& o)
{
    CompressionSettings settings;
    settings.level = o.level;
    settings.threads = o.threads;
    if (settings.threads == 0) {
        int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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

}  // namespace

void warn(const std::string& text)
{
    std::fprintf(stderr, "tavril-pack: warning: %s\n", text.c_str());
}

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
    if (!o.allow_missing.empty() && !o.payload.empty())
        throw UsageError("--allow-missing goes with APP_DIR only: the imports of a folder's files are checked");

    PackPlan plan;
    const LauncherNames given = {option_text(o.company, "--company"), option_text(o.product, "--product"),
                                 option_text(o.app_version, "--app-version")};
    ResourceSpec& resources = plan.resources;
    resources.description = option_text(o.description, "--description");
    resources.copyright = option_text(o.copyright, "--copyright");
    if (!o.icon.empty())
        resources.icon = seen_path(path_from_utf8(o.icon));
    resources.progress_window = o.progress_window;
    if (!o.splash.empty())
        resources.splash = seen_path(path_from_utf8(o.splash));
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
        plan.runtime = seen_path(path_from_utf8(*o.runtime));
    std::optional<NamedPath> app_dir;
    if (!o.app_dir.empty())
        app_dir = NamedPath{"APP_DIR", seen_path(path_from_utf8(o.app_dir))};
    else
        plan.payload = seen_path(path_from_utf8(o.payload));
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
    if (app_dir) {
        plan.folder = scan_app_folder(app_dir->file);
        check_outputs_not_carried(plan.outputs, *plan.folder);
        plan.main = choose_main_executable(*plan.folder, o.main);
    }
    const LauncherNames names = launcher_names(given, plan.folder ? &*plan.folder : nullptr, plan.main);
    resources.company = plan.constants.company = names.company;
    resources.product = plan.constants.product = names.product;
    resources.version = plan.constants.version = names.version;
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
    plan.allow_missing = o.allow_missing;
    return plan;
}

}  // namespace tavril
