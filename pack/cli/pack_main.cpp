// tavril-pack: turns an application folder (or a ready payload) into a
// one-file launcher, and lists what a launcher carries.
#include <CLI/CLI.hpp>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pack/base/byte_size.h"
#include "pack/base/interrupt.h"
#include "pack/commands/pack_command.h"
#include "pack/files/file_io.h"
#include "pack/payload/memory_budget.h"

#ifndef TAVRIL_VERSION
#error "the build defines TAVRIL_VERSION"
#endif

namespace {

// run() puts this into target_template before the options are declared, so the help of --template
// shows it as the default through capture_default_str().
const char* const DEFAULT_TEMPLATE = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}";

// What a run does: each option goes with some of these.
enum Mode : unsigned { PACKING = 1, LISTING = 2, EXTRACTING = 4 };

// The modes an option goes with: those named here, every other one with
// packing alone.
unsigned modes_of(const std::string& option)
{
    // The names must be spelled as CLI11's get_name() gives them: the long form with its dashes
    // ("--output", not "-o") and a positional by its bare name. An option that is not entered here
    // counts as packing only, so a new option for reading launchers is refused with --list and
    // --extract until it has a row.
    static const std::pair<const char*, unsigned> shared[] = {
        {"--list", LISTING},
        {"--json", LISTING},
        {"--extract", EXTRACTING},
        {"--output", PACKING | EXTRACTING},
        {"--max-size", LISTING | EXTRACTING},
        {"--max-records", LISTING | EXTRACTING},
        {"APP_DIR", PACKING | LISTING | EXTRACTING},   // the launcher, when reading one
    };
    for (const auto& [name, modes] : shared) {
        if (option == name)
            return modes;
    }
    return PACKING;
}

// "packing", "--list or --extract", ...
std::string modes_text(unsigned modes)
{
    std::string text;
    // The order here is the order of the words: for LISTING | EXTRACTING (2 | 4 = 6) the first
    // pair is skipped, then "--list" and " or --extract" are added. Only the first element spells
    // out std::pair; the element type is deduced from it, and the nested braces are converted to
    // that type.
    for (const auto& [mode, name] : {std::pair{PACKING, "packing"}, {LISTING, "--list"}, {EXTRACTING, "--extract"}}) {
        if (modes & mode)
            text += (text.empty() ? "" : " or ") + std::string(name);
    }
    return text;
}

// Returns the exit status for a wrong command line, 2, so that a caller can print and leave in one
// statement; a run that fails for another reason ends with 1. The text is an argument of the
// format, not the format itself, so a '%' in a path prints as it is.
int usage_error(const std::string& text)
{
    std::fprintf(stderr, "tavril-pack: error: %s\nRun 'tavril-pack --help' for the options.\n", text.c_str());
    return 2;
}

int run(std::vector<std::string> arguments)
{
    // --version names the tool's own version and nothing else: the
    // application's version used to be given with it, and a script that
    // still does so must not take the printed version for a launcher.
    if (arguments.size() > 2 && std::find(arguments.begin() + 1, arguments.end(), "--version") != arguments.end())
        return usage_error("--version takes no value and no other option; the application's version is --app-version");

    tavril::PackOptions o;
    o.target_template = DEFAULT_TEMPLATE;
    std::string list, extract;
    bool json = false;
    tavril::ReadingCaps caps;
    CLI::App app{"Builds a one-file Windows launcher that carries an application folder, unpacks it into a\n"
                 "per-user cache directory and starts its main executable.\n\n"
                 "  tavril-pack [OPTIONS] APP_DIR -o OUT.exe\n"
                 "  tavril-pack [OPTIONS] --payload PAYLOAD.bin -o OUT.exe\n"
                 "  tavril-pack --list OUT.exe [--json]\n"
                 "  tavril-pack --extract OUT.exe -o DIR\n",
                 "tavril-pack"};
    app.set_version_flag("--version", "tavril-pack " TAVRIL_VERSION, "print the tool's version and exit");
    app.get_formatter()->column_width(34);
    // An option given twice is a mistake to point out, not a value to drop.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // Validators without their own words in the help: the type names say it.
    // Files are not checked here but when they are opened, with the system's
    // reason in the message.
    auto range = [](int low, int high) { return CLI::Range(low, high).description(""); };
    // A whole number (a size once its unit is applied); a cap of 0 would
    // refuse every launcher.
    const CLI::Validator at_least_one(
        [](std::string& value) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                return value + " is not a positive whole number";
            return value.find_first_not_of('0') == std::string::npos ? std::string("0 reads nothing; give at least 1")
                                                                      : std::string();
        },
        "");

    app.add_option("APP_DIR", o.app_dir,
                   "the application folder to pack (with --list or --extract: the launcher, when it does not\n"
                   "follow them)")
        ->type_name("DIR");
    app.add_option("--main", o.main,
                   "main executable, relative to APP_DIR ('/' or '\\'); default: the only .exe at its top")
        ->type_name("NAME")->group("Input");
    app.add_option("--payload", o.payload, "link this ready payload file instead of packing a folder")
        ->type_name("FILE")->group("Input");
    app.add_flag("--unchecked", o.unchecked,
                 "build a launcher that can only fail (for tests): link a --payload without checking it,\n"
                 "and accept a template key, company, product or version the target directory cannot take")
        ->group("Input");
    app.add_option("--list", list,
                   "list the records of a built launcher and check their CRC-32; in names and the build's\n"
                   "constants a control or format character (bidirectional ones among them) shows as <U+XXXX>,\n"
                   "and so do '<' and '\"' themselves, which no record name holds")
        ->type_name("OUT.exe")->expected(0, 1)->group("Input");
    app.add_flag("--json", json,
                 "with --list: one JSON document (records, checksums, PE files signed or not, the build's\n"
                 "constants) instead of the table")
        ->group("Input");
    app.add_option("--extract", extract,
                   "write every record of a built launcher below -o DIR (a new or empty folder), once all are\n"
                   "checked")
        ->type_name("OUT.exe")->expected(0, 1)->group("Input");
    app.add_option("--max-size", caps.stream_bytes,
                   "with --list or --extract: stop once the payload decodes to more than this (a number of bytes,\n"
                   "or with K, M, G or T: KiB, MiB, GiB, TiB); default: " +
                       tavril::format_bytes(caps.stream_bytes))
        ->type_name("SIZE")->transform(CLI::AsSizeValue(false).description(""))->check(at_least_one)
        ->group("Input");
    app.add_option("--max-records", caps.records,
                   "with --list or --extract: stop at more than N records (and --extract at more than N\n"
                   "folders); default: " + std::to_string(caps.records))
        ->type_name("N")->check(at_least_one)->group("Input");
    app.add_flag("--require-signed", o.require_signed,
                 "refuse to build when a PE file of the folder carries no signature (a certificate table;\n"
                 "signatures are not verified)")
        ->group("Input");
    app.add_option("--allow-missing", o.allow_missing,
                   "pack although a DLL that a file of the folder imports is neither in the folder where Windows\n"
                   "looks for it nor Windows' own (one the user installs); give it once per DLL")
        ->type_name("NAME")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("Input");

    app.add_option("-o,--output", o.output, "the launcher to write (with --extract: the folder)")->type_name("OUT.exe")->group("Output");
    app.add_option("--payload-out", o.payload_out, "also write the payload bytes that were linked")
        ->type_name("FILE")->group("Output");

    app.add_option("--company", o.company, "company name (default: the main executable's CompanyName)")->type_name("TEXT")->group("Launcher");
    app.add_option("--product", o.product, "product name (default: its ProductName)")->type_name("TEXT")->group("Launcher");
    app.add_option("--app-version", o.app_version, "the application's version, e.g. 2.0.3.0 (default: its ProductVersion, or\n"
                   "its fixed file version when that is not 1 to 4 dotted numbers)")
        ->type_name("TEXT")->group("Launcher");
    app.add_option("--keep-versions", o.keep_versions,
                   "keep the N most recently started versions beside the target directory and remove the "
                   "others (the template must end in a version key)")
        ->type_name("N")->group("Launcher");
    app.add_option("--template", o.target_template,
                   "target directory template (a launcher that asks for administrator rights: "
                   "{PROGRAM_DATA}\\{COMPANY}\\{PRODUCT}\\{VERSION})")
        ->type_name("TEXT")->capture_default_str()->group("Launcher");
    app.add_option("--icon", o.icon, "icon of the launcher file: an .ico, or a PNG of at most 256x256")
        ->type_name("FILE")->group("Launcher");
    bool console = false, windowed = false;
    app.add_flag("--console", console,
                 "a console launcher, whatever the main executable is: its caller's console waits for\n"
                 "it and shows its own errors too (default: the main executable's subsystem)")
        ->group("Launcher");
    app.add_flag("--windowed", windowed,
                 "a windowed launcher, whatever the main executable is: its caller does not wait for\n"
                 "it (a console program then opens a console window of its own)")
        ->group("Launcher");
    app.add_flag("--uac-admin", o.uac_admin,
                 "the manifest asks for administrator rights (requireAdministrator) instead of asInvoker")
        ->group("Launcher");
    app.add_option("--manifest", o.manifest, "use this manifest instead of the built-in one (it is checked)")
        ->type_name("FILE.manifest")->group("Launcher");
    app.add_flag("--progress-window", o.progress_window,
                 "while a first start writes the files, show a small window with the product's name and a\n"
                 "progress bar (only after 0.3 s; it closes when the application shows its window)")
        ->group("Launcher");
    app.add_option("--splash", o.splash,
                   "as --progress-window, but show this PNG (16x16 to 1024x768, scaled with the screen)\n"
                   "with a thin progress bar along its bottom edge")
        ->type_name("IMAGE.png")->group("Launcher");
    app.add_option("--description", o.description, "file description in the version information")
        ->type_name("TEXT")->group("Launcher");
    app.add_option("--copyright", o.copyright, "copyright line in the version information")
        ->type_name("TEXT")->group("Launcher");

    app.add_option("--level", o.level, "zstd compression level, 1 to " + std::to_string(ZSTD_maxCLevel()))
        ->type_name("N")->check(range(1, ZSTD_maxCLevel()))->capture_default_str()->group("Compression");
    ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    app.add_option("--threads", o.threads,
                   "compression threads; default: as many as keep the peak memory within " +
                       tavril::format_bytes(tavril::DEFAULT_MEMORY_BUDGET) + ", at most one per core")
        ->type_name("N")->check(range(1, ZSTD_isError(workers.error) ? 1 : workers.upperBound))
        ->group("Compression");
    app.add_option("--runtime", o.runtime, "a launcher image to fill in instead of the one built into this tool")
        ->type_name("FILE.exe")->group("Build");
    app.add_flag("--no-index", o.no_index,
                 "leave out the record index, so that every start decodes the payload (for tests)")
        ->group("Build");

    try {
        std::vector<const char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(a.c_str());
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ArgumentMismatch& e) {
        // A repeated option: which of its values was meant is anyone's guess.
        std::string text = e.what();
        size_t colon = text.find(": At Most 1 required");
        if (colon != std::string::npos)
            return usage_error(text.substr(0, colon) + " is given more than once; give each option once");
        return usage_error(text);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        return usage_error(e.what());
    }

    o.template_given = app.count("--template") > 0;
    if (console && windowed)
        return usage_error("--console and --windowed exclude each other");
    if (o.uac_admin && !o.manifest.empty())
        return usage_error("--uac-admin goes with the built-in manifest; a manifest of your own says its execution "
                           "level itself");
    if (console || windowed)
        o.subsystem = console ? tavril::ProgramKind::console : tavril::ProgramKind::gui;

    try {
        const Mode mode = app.count("--list") > 0 ? LISTING : app.count("--extract") > 0 ? EXTRACTING : PACKING;
        if (app.count("--list") > 0 && app.count("--extract") > 0)
            throw tavril::UsageError("--list and --extract exclude each other");
        for (const CLI::Option* option : app.get_options()) {
            unsigned modes = modes_of(option->get_name());
            if (option->count() > 0 && (modes & mode) == 0)
                throw tavril::UsageError(option->get_name() + " goes with " + modes_text(modes) + ", not with " +
                                         modes_text(mode));
        }
        if (mode != PACKING) {
            // The launcher follows the mode's option or stands anywhere else.
            const char* name = mode == LISTING ? "--list" : "--extract";
            std::string& given = mode == LISTING ? list : extract;
            if (!given.empty() && !o.app_dir.empty())
                throw tavril::UsageError(std::string(name) + " reads one launcher; " + given + " and " + o.app_dir +
                                         " are given");
            const std::string launcher = given.empty() ? o.app_dir : given;
            if (launcher.empty())
                throw tavril::UsageError(std::string(name) + " needs OUT.exe, the launcher to read");
            if (mode == LISTING)
                return tavril::list_launcher(tavril::path_from_utf8(launcher), json, caps);
            if (o.output.empty())
                throw tavril::UsageError("--extract needs -o DIR, the folder to write the records in");
            return tavril::extract_launcher(tavril::path_from_utf8(launcher), tavril::path_from_utf8(o.output), caps);
        }
        return tavril::pack_launcher(tavril::plan_pack(o));
    } catch (const tavril::UsageError& e) {
        return usage_error(e.what());
    } catch (const tavril::Interrupted&) {
        std::fprintf(stderr, "tavril-pack: interrupted; nothing was written\n");
        return tavril::EXIT_INTERRUPTED;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tavril-pack: error: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavril-pack: error: %s\n", e.what());
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16 and are handed on as UTF-8, the encoding of
// every text inside the tool; messages go out as UTF-8 too.
int wmain(int argc, wchar_t** argv)
{
    SetConsoleOutputCP(CP_UTF8);
    tavril::catch_interrupts();
    std::vector<std::string> arguments;
    // The program's name is converted along with the rest, because run() and the parser both
    // expect it at index 0.
    for (int i = 0; i < argc; ++i)
        arguments.push_back(tavril::path_to_utf8(std::filesystem::path(argv[i])));
    return run(arguments);
}
#else
int main(int argc, char** argv)
{
    // Before any other thread: they must all leave the signals to the one
    // that handles them.
    tavril::catch_interrupts();
    // The bytes are copied without conversion, so here the arguments are taken to be UTF-8
    // already.
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
