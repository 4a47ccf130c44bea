// tavril-pack: turns an application folder (or a ready payload) into a
// one-file launcher, and lists what a launcher carries.
#include <CLI/CLI.hpp>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "build/app_folder.h"
#include "build/build_object.h"
#include "build/link_launcher.h"
#include "build/mapped_file.h"
#include "build/payload_inspect.h"
#include "build/payload_writer.h"
#include "build/progress_line.h"
#include "build/record_names.h"
#include "build/resources.h"
#include "build/scratch_dir.h"
#include "build/text_encoding.h"

namespace fs = std::filesystem;

namespace {

#ifndef TAVRIL_DEFAULT_RUNTIME_DIR
#define TAVRIL_DEFAULT_RUNTIME_DIR ""
#endif

const char* const DEFAULT_TEMPLATE = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}";

// Filled by the command-line parser in main and only read afterwards. An empty string counts as an
// option not given, and build relies on that. threads keeps its 0 only when --threads is absent,
// because the parser accepts values from 1.
struct Options {
    std::string app_dir, payload, list, output, emit_object, payload_out, main;
    std::string company, product, version, target_template = DEFAULT_TEMPLATE;
    std::string icon, description, copyright;
    std::string runtime = TAVRIL_DEFAULT_RUNTIME_DIR;
    bool unchecked = false;
    int level = 19;
    int threads = 0;
};

// A wrong combination of options, as opposed to a failure while building.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void warn(const std::string& text)
{
    std::fprintf(stderr, "tavril-pack: warning: %s\n", text.c_str());
}

// option is the name of the option that text came from and serves the message only. Text that is
// not UTF-8 is a mistake on the command line, hence a UsageError and exit status 2.
std::u16string constant(const std::string& text, const char* option)
{
    auto wide = tavril::utf8_to_utf16(text);
    if (!wide)
        throw UsageError(std::string(option) + ": not valid UTF-8");
    return *wide;
}

// The keys of a target-directory template as the launcher reads them: '{'
// (re)starts a key, '}' ends it, an unclosed key is dropped.
std::vector<std::string> template_keys(const std::string& text)
{
    // For "a{B{C}d}{E" the result is just C: the second brace discards the B, d and the next '}'
    // fall outside a key, and E is never closed. "{}" gives an empty key.
    std::vector<std::string> keys;
    std::optional<std::string> key;
    for (char c : text) {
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

// toupper is undefined for a negative char, so each byte goes through unsigned char.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Values the launcher only finds out about on the user's machine, told now.
void warn_about_target_directory(const Options& o)
{
    // Keys are compared in upper case, so {company} is accepted as COMPANY.
    static const char* const known[] = {"TEMP", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR", "PID",
                                        "HOME", "CACHE_DIR", "COMPANY", "PRODUCT", "VERSION",
                                        "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};
    for (const std::string& key : template_keys(o.target_template)) {
        std::string name = upper(key);
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
            warn("--template: {" + tavril::display_name(key) +
                 "} is no key the launcher knows; it will stop with an expansion error");
            continue;
        }
        // Only values given on the command line can be judged here. The known names with VERSION
        // in them, that is VERSION, FILE_VERSION and PRODUCT_VERSION, take the value of --version;
        // for the remaining names value is null and the key is skipped.
        const std::string* value = name == "COMPANY" ? &o.company : name == "PRODUCT" ? &o.product
                                   : name.find("VERSION") != std::string::npos ? &o.version : nullptr;
        if (!value)
            continue;
        // A backslash in a value would start a further folder in the target path, so the copy has
        // it turned into '/' before the check: "A\B" is judged as "A/B".
        std::string as_path = *value;
        std::replace(as_path.begin(), as_path.end(), '\\', '/');
        std::string problem = tavril::record_name_problem(as_path);
        if (!problem.empty())
            warn("{" + name + "} is \"" + tavril::display_name(*value) + "\", part of the target directory, but " +
                 problem + "; the launcher will fail to unpack");
    }
}

// The launcher is linked beside its final name and renamed into place, so a
// failed run never leaves a half-written launcher under that name.
struct PendingOutput {
    fs::path final_path;
    fs::path temp_path;
    explicit PendingOutput(const fs::path& out) : final_path(out), temp_path(out)
    {
        // The temporary file stays in the folder of the final one because a rename cannot cross
        // file systems. The process id keeps runs at the same time apart: App.exe in process 4711
        // becomes App.exe.tavril-pack-4711.tmp.
        temp_path += ".tavril-pack-" + std::to_string(getpid()) + ".tmp";
    }
    void commit()
    {
        // rename replaces an existing launcher in one step. temp_path is cleared only after it has
        // worked; if it throws, the destructor still finds the temporary file and removes it.
        fs::rename(temp_path, final_path);
        temp_path.clear();
    }
    ~PendingOutput()
    {
        // The destructor also runs while an exception is passing through, so a failed removal must
        // not throw a second one; a file that was never written is no error either.
        std::error_code ignored;
        if (!temp_path.empty())
            fs::remove(temp_path, ignored);
    }
};

// Fails early on a target that cannot work, before anything is compressed. An existing regular
// file passes and is overwritten later.
void check_writable_target(const std::string& path, const char* option)
{
    fs::path p(path);
    // A bare name such as App.exe has no parent path, and its folder is the current one.
    fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(parent))
        throw UsageError(std::string(option) + " " + path + ": no folder " + parent.string());
    if (fs::is_directory(p))
        throw UsageError(std::string(option) + " " + path + ": is a folder");
}

// A file written inside the folder would be packed by the next run.
void check_outside(const std::string& path, const char* option, const fs::path& app_dir)
{
    if (path.empty())
        return;
    // The output need not exist yet, which canonical would reject; weakly_canonical resolves the
    // links in the part that does exist.
    fs::path p = fs::weakly_canonical(path);
    // With the folder /w/app, /w/app/x.exe gives x.exe and is refused, while /w/app2/x.exe gives
    // ../app2/x.exe and passes. Only the first component is compared, and as a whole, so a file
    // named ..x inside the folder is still found to be inside.
    fs::path relative = p.lexically_relative(fs::canonical(app_dir));
    if (!relative.empty() && *relative.begin() != "..")
        throw UsageError(std::string(option) + " " + path + ": lies inside the application folder; write it elsewhere");
}

void copy_bytes(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw std::runtime_error(to.string() + ": cannot write: " + error.message());
}

// Takes both separators: data\a.txt gives a.txt, and a name without a separator comes back whole.
std::u16string last_component(const std::u16string& name)
{
    size_t slash = name.find_last_of(u"\\/");
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

tavril::PayloadSummary write_payload_file(const fs::path& path, const std::vector<tavril::PayloadEntry>& entries,
                                          const Options& o)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
    tavril::CompressionSettings settings;
    settings.level = o.level;
    settings.threads = o.threads;
    tavril::ProgressLine line(stderr);
    tavril::PayloadSummary summary =
        tavril::write_payload(out, entries, settings, [&](uint64_t done, uint64_t total) { line.update(done, total); });
    line.finish();
    // Buffered bytes are written at close, so a full disk may show only now; the stream is
    // therefore checked after it.
    out.close();
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
    return summary;
}

// A ready payload is linked only when the launcher could unpack it whole.
void check_ready_payload(const Options& o, std::string_view bytes)
{
    // read_records throws on a broken structure, and the callback throws on the first record whose
    // CRC-32 differs. Both end in the same catch, which puts the payload's path in front.
    try {
        tavril::read_records(bytes, [](const tavril::RecordInfo& r) {
            if (r.stored_crc != r.content_crc)
                throw std::runtime_error("the CRC-32 of " + tavril::display_name(tavril::utf16_to_utf8(r.name)) +
                                         " does not match its content");
        });
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(o.payload + ": not a payload the launcher can unpack: " + e.what() +
                                 " (--unchecked links it as it is)");
    }
}

// The main executable's file name for the version information: the first
// record's name, or the launcher's own when the payload does not tell.
std::u16string original_filename(const Options& o, std::string_view payload)
{
    std::u16string name;
    try {
        tavril::read_records(payload, [&](const tavril::RecordInfo& r) { name = r.name; }, true);
    } catch (const std::runtime_error&) {
        // An unchecked payload may be anything.
    }
    // A name already set when read_records throws is kept; the launcher's own name serves when no
    // record was reached, as with a payload without records.
    if (name.empty())
        name = constant(fs::path(o.output).filename().string(), "-o");
    return last_component(name);
}

// Runs from cheap to costly: option combinations, texts, target paths, then the folder or payload,
// the resources, the compression and at last the link. Failures leave as exceptions, so a normal
// return is always 0.
int build(const Options& o)
{
    // Equal means both given or both missing, and either is wrong; the message then tells which.
    // The output check below works the same way.
    if (o.app_dir.empty() == o.payload.empty())
        throw UsageError(o.app_dir.empty() ? "nothing to pack: give APP_DIR or --payload FILE"
                                           : "give APP_DIR or --payload FILE, not both");
    if (o.output.empty() == o.emit_object.empty())
        throw UsageError(o.output.empty() ? "no output: give -o OUT.exe"
                                          : "give -o OUT.exe or --emit-object FILE.o, not both");
    if (o.unchecked && o.payload.empty())
        throw UsageError("--unchecked goes with --payload only");
    if (!o.main.empty() && !o.payload.empty())
        throw UsageError("--main goes with APP_DIR only: a payload's first record is its main executable");
    for (auto [value, option] : {std::pair{&o.company, "--company"}, {&o.product, "--product"}, {&o.version, "--version"}}) {
        if (value->empty())
            throw UsageError(std::string(option) + " is required");
    }

    tavril::ResourceSpec resources;
    resources.company = constant(o.company, "--company");
    resources.product = constant(o.product, "--product");
    resources.version = constant(o.version, "--version");
    resources.description = constant(o.description, "--description");
    resources.copyright = constant(o.copyright, "--copyright");
    if (!o.icon.empty())
        resources.icon = o.icon;
    tavril::BuildConstants constants{resources.company, resources.product, resources.version,
                                     constant(o.target_template, "--template")};
    warn_about_target_directory(o);

    tavril::Toolchain toolchain;
    toolchain.runtime_dir = o.runtime;
    // With --emit-object nothing is linked, so neither the runtime folder nor a resource object is
    // needed.
    bool linking = !o.output.empty();
    if (linking) {
        tavril::check_runtime(toolchain);
        check_writable_target(o.output, "-o");
    } else {
        check_writable_target(o.emit_object, "--emit-object");
    }
    if (!o.payload_out.empty())
        check_writable_target(o.payload_out, "--payload-out");

    // Must outlive the whole build: the payload, the assembly and the object to link lie here, and
    // --payload-out is copied from here at the end.
    tavril::ScratchDir scratch;  // intermediate files of this run
    const fs::path payload_file = scratch.path / "payload.bin";
    std::optional<fs::path> resource_object;
    std::string packed_summary;

    if (!o.app_dir.empty()) {
        tavril::AppFolder folder = tavril::scan_app_folder(o.app_dir);
        check_outside(o.output, "-o", o.app_dir);
        check_outside(o.payload_out, "--payload-out", o.app_dir);
        for (const std::string& empty : folder.empty_folders)
            warn(tavril::shown_path(folder.dir, empty) + ": empty folder, not carried (a launcher unpacks files only)");
        std::string main = tavril::choose_main_executable(folder, o.main);
        if (tavril::check_main_executable(folder.dir / main) == tavril::ProgramKind::console)
            warn("main executable " + tavril::shown_path(folder.dir, main) +
                 " is a console program: a console window opens when the launcher starts it");
        std::vector<tavril::PayloadEntry> entries = tavril::payload_entries(folder, main);

        // The resources before the long compression: a bad icon or version
        // shows at once.
        if (linking) {
            // The first entry is the main executable, and its name without folders goes into the
            // version information.
            resources.original_filename = last_component(entries.front().name);
            resource_object = tavril::make_resource_object(toolchain, resources, scratch.path);
        }
        tavril::PayloadSummary summary = write_payload_file(payload_file, entries, o);
        // Set for a packed folder only; a ready payload leaves it empty, and then no success line
        // is printed.
        packed_summary = std::to_string(summary.records) + " files, " +
                         tavril::format_bytes(summary.record_stream_bytes) + " -> payload " +
                         tavril::format_bytes(summary.payload_bytes);
    } else {
        // Linked from a copy, so the bytes checked are the bytes linked.
        copy_bytes(o.payload, payload_file);
        tavril::MappedFile payload(payload_file);
        if (!o.unchecked)
            check_ready_payload(o, payload.bytes());
        if (linking) {
            resources.original_filename = original_filename(o, payload.bytes());
            resource_object = tavril::make_resource_object(toolchain, resources, scratch.path);
        }
    }

    const fs::path assembly = scratch.path / "build_object.s";
    {
        // The block closes the stream, and so writes out its buffer, before the assembler reads
        // the file.
        std::ofstream out(assembly, std::ios::binary);
        out << tavril::build_object_assembly(constants, payload_file);
        if (!out)
            throw std::runtime_error(assembly.string() + ": cannot write");
    }
    if (linking) {
        const fs::path object = scratch.path / "build_object.o";
        tavril::assemble_object(toolchain, assembly, object);
        // Declared before the link, so that a link_launcher that throws still has its temporary
        // file removed.
        PendingOutput output(o.output);
        tavril::link_launcher(toolchain, object, resource_object, output.temp_path);
        output.commit();
    } else {
        tavril::assemble_object(toolchain, assembly, o.emit_object);
    }
    // Copied after the output is in place, so a failed link writes no payload file.
    if (!o.payload_out.empty())
        copy_bytes(payload_file, o.payload_out);
    // A word on success for whoever watches; scripts get silence.
    if (!packed_summary.empty() && isatty(fileno(stderr)))
        std::fprintf(stderr, "packed %s into %s\n", packed_summary.c_str(),
                     (linking ? o.output : o.emit_object).c_str());
    return 0;
}

int list(const Options& o)
{
    // payload is a view into this mapping, so file has to stay alive until the listing is done.
    tavril::MappedFile file(o.list);
    std::string_view payload;
    try {
        payload = tavril::find_payload(file.bytes());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(o.list + ": " + e.what());
    }
    tavril::ContainerLayout layout = tavril::check_container(payload);
    uint64_t mismatches = 0;
    std::printf("%12s  %-8s  %s\n", "SIZE", "CRC-32", "NAME");
    tavril::RecordStreamSummary summary;
    try {
        summary = tavril::read_records(payload, [&](const tavril::RecordInfo& r) {
            std::printf("%12llu  %08x  %s", static_cast<unsigned long long>(r.size), r.stored_crc,
                        tavril::display_name(tavril::utf16_to_utf8(r.name)).c_str());
            // A mismatch is marked and counted but does not stop the walk, so the records after it
            // are listed too.
            if (r.stored_crc != r.content_crc) {
                std::printf("  (CRC-32 MISMATCH: the content's is %08x)", r.content_crc);
                ++mismatches;
            }
            std::printf("\n");
        });
    } catch (const std::runtime_error& e) {
        // Brings out the records printed so far before main reports the error; standard output is
        // buffered when it goes to a file, and they would otherwise come after the message.
        std::fflush(stdout);
        throw std::runtime_error(o.list + ": " + e.what());
    }
    std::printf("%llu records, %llu bytes of content, record stream %llu bytes; "
                "frame %llu bytes (window %s), payload %llu bytes\n",
                static_cast<unsigned long long>(summary.records),
                static_cast<unsigned long long>(summary.content_bytes),
                static_cast<unsigned long long>(summary.stream_bytes),
                static_cast<unsigned long long>(layout.frame_bytes), tavril::format_bytes(layout.window_bytes).c_str(),
                static_cast<unsigned long long>(layout.total()));
    std::fflush(stdout);
    if (mismatches > 0) {
        std::fprintf(stderr, "tavril-pack: error: %s: %llu record(s) do not match their CRC-32\n", o.list.c_str(),
                     static_cast<unsigned long long>(mismatches));
        return 1;
    }
    return 0;
}

}  // namespace

// Declares the options, parses them into one Options object and hands over to list or build. Exit
// status 2 means a wrong command line and 1 a failure during the work; list also returns 1 for a
// CRC-32 mismatch.
int main(int argc, char** argv)
{
    Options o;
    CLI::App app{"Builds a one-file Windows launcher that carries an application folder, unpacks it into a\n"
                 "per-user cache directory and starts its main executable.\n\n"
                 "  tavril-pack [OPTIONS] APP_DIR -o OUT.exe\n"
                 "  tavril-pack [OPTIONS] --payload PAYLOAD.bin -o OUT.exe\n"
                 "  tavril-pack --list OUT.exe\n",
                 "tavril-pack"};
    app.get_formatter()->column_width(34);
    // As usual for command lines: a repeated option overrides the one before.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // Validators without their own words in the help: the type names say it.
    const CLI::Validator existing_file = CLI::Validator(CLI::ExistingFile).description("");
    auto range = [](int low, int high) { return CLI::Range(low, high).description(""); };

    app.add_option("APP_DIR", o.app_dir, "the application folder to pack")->type_name("DIR");
    app.add_option("--main", o.main,
                   "main executable, relative to APP_DIR ('/' or '\\'); default: the only .exe at its top")
        ->type_name("NAME")->group("Input");
    app.add_option("--payload", o.payload, "link this ready payload file instead of packing a folder")
        ->type_name("FILE")->check(existing_file)->group("Input");
    app.add_flag("--unchecked", o.unchecked, "with --payload: link it without checking it")->group("Input");
    app.add_option("--list", o.list, "list the records of a built launcher and check their CRC-32")
        ->type_name("OUT.exe")->check(existing_file)->group("Input");

    app.add_option("-o,--output", o.output, "the launcher to write")->type_name("OUT.exe")->group("Output");
    app.add_option("--payload-out", o.payload_out, "also write the payload bytes that were linked")
        ->type_name("FILE")->group("Output");
    app.add_option("--emit-object", o.emit_object,
                   "write only the build object (payload and constants), for linking by hand")
        ->type_name("FILE.o")->group("Output");

    app.add_option("--company", o.company, "company name (required)")->type_name("TEXT")->group("Launcher");
    app.add_option("--product", o.product, "product name (required)")->type_name("TEXT")->group("Launcher");
    app.add_option("--version", o.version, "version, e.g. 2.0.3.0 (required)")->type_name("TEXT")->group("Launcher");
    app.add_option("--template", o.target_template, "target directory template")
        ->type_name("TEXT")->capture_default_str()->group("Launcher");
    app.add_option("--icon", o.icon, "icon of the launcher file")
        ->type_name("FILE.ico")->check(existing_file)->group("Launcher");
    app.add_option("--description", o.description, "file description in the version information")
        ->type_name("TEXT")->group("Launcher");
    app.add_option("--copyright", o.copyright, "copyright line in the version information")
        ->type_name("TEXT")->group("Launcher");

    app.add_option("--level", o.level, "zstd compression level, 1 to " + std::to_string(ZSTD_maxCLevel()))
        ->type_name("N")->check(range(1, ZSTD_maxCLevel()))->capture_default_str()->group("Compression");
    // The zstd library itself tells how many workers it takes; if it cannot, one thread is the
    // only value accepted.
    ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    app.add_option("--threads", o.threads, "compression threads (default: all cores)")
        ->type_name("N")->check(range(1, ZSTD_isError(workers.error) ? 1 : workers.upperBound))
        ->group("Compression");
    app.add_option("--runtime", o.runtime, "folder of the launcher runtime (tavril_main.o, libtavril_core.a, ...)")
        ->type_name("DIR")->capture_default_str()->group("Build");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help arrives as an exception too, with exit code 0, and app.exit prints the help text.
        // Real mistakes get status 2 and not the library's own codes, to match UsageError.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::fprintf(stderr, "tavril-pack: error: %s\nRun 'tavril-pack --help' for the options.\n", e.what());
        return 2;
    }

    try {
        if (!o.list.empty()) {
            // Only options given on the command line have a count; defaults such as the level do
            // not, so they do not get in the way. --list App.exe --level 3 is refused, and the
            // message names --level.
            for (const CLI::Option* option : app.get_options()) {
                if (option->count() > 0 && option->get_name() != "--list")
                    throw UsageError("--list takes no other option (" + option->get_name() + ")");
            }
            return list(o);
        }
        return build(o);
    } catch (const UsageError& e) {
        // UsageError derives from std::runtime_error, so this handler has to stand before the one
        // for std::exception, or a usage error would return 1 without the pointer to --help.
        std::fprintf(stderr, "tavril-pack: error: %s\nRun 'tavril-pack --help' for the options.\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavril-pack: error: %s\n", e.what());
        return 1;
    }
}
