#include "pack/commands/pack_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "pack/assemble/app_folder.h"
#include "pack/assemble/image_writer.h"
#include "pack/assemble/output_clashes.h"
#include "pack/base/byte_size.h"
#include "pack/base/interrupt.h"
#include "pack/base/text_encoding.h"
#include "pack/commands/launcher_image.h"
#include "pack/commands/progress_line.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/files/output_file.h"
#include "pack/image/signature_mark.h"
#include "pack/names/name_clashes.h"
#include "pack/names/record_names.h"
#include "pack/names/target_directory.h"
#include "pack/names/version_folders.h"
#include "pack/payload/memory_budget.h"
#include "pack/payload/payload_inspect.h"
#include "pack/payload/payload_writer.h"
#include "pack/resources/manifest_check.h"
#include "pack/resources/resources.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

void warn(const std::string& text)
{
    std::fprintf(stderr, "tavril-pack: warning: %s\n", text.c_str());
}

std::u16string constant(const std::string& text, const char* option)
{
    auto wide = utf8_to_utf16(text);
    if (!wide)
        throw UsageError(std::string(option) + ": not valid UTF-8");
    return *wide;
}

std::u16string last_component(const std::u16string& name)
{
    size_t slash = name.find_last_of(u"\\/");
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

// Reads a ready payload once for its record index (names, sizes and
// checksums). It is linked only when the launcher could unpack it whole;
// unchecked, one that cannot be read whole is linked as it is, without an
// index, the launcher reading its record stream as it comes. Returns the
// first record's name (the main executable's), empty when there is none.
std::u16string read_ready_payload(const fs::path& file, std::string_view bytes, bool unchecked,
                                  std::vector<std::u16string>& names, std::vector<IndexRecord>& index,
                                  std::string& first_head)
{
    std::u16string first;
    try {
        read_records(bytes, [&](const RecordInfo& r) {
            if (!unchecked && r.stored_crc != r.content_crc)
                throw std::runtime_error("the CRC-32 of " + display_name(utf16_to_utf8(r.name)) +
                                         " does not match its content");
            if (names.empty()) {
                first = r.name;
                first_head = r.head;
                // The launcher starts the first record: the folder mode's
                // rule for the main executable holds here too.
                if (!unchecked)
                    program_kind(r.head, "the first record, " + display_name(utf16_to_utf8(r.name)) + ",");
            }
            names.push_back(r.name);
            index.push_back({r.size, r.stored_crc});
        });
        std::string clash =
            name_clash(names, [&](size_t i) { return "record " + display_name(utf16_to_utf8(names[i])); });
        if (!clash.empty())
            throw std::runtime_error(clash);
    } catch (const std::runtime_error& e) {
        if (!unchecked)
            throw std::runtime_error(shown(file) + ": not a payload the launcher can unpack: " + e.what() +
                                     " (--unchecked links it as it is)");
        names.clear();
        index.clear();
        first_head.clear();
    }
    return first;
}

std::string too_large(uint64_t limit)
{
    return "the application does not fit in a launcher: Windows loads images of at most " +
           format_bytes(MAX_LAUNCHER_IMAGE_SIZE) + " (2^31 bytes), which leaves " + format_bytes(limit) +
           " for the payload";
}

// Takes the payload's bytes as they come and puts them into the launcher
// (and the --payload-out file), counting the words for the checksum and
// stopping as soon as the payload outgrows what an image can hold.
class PayloadPlacement {
public:
    PayloadPlacement(OutputFile& launcher, OutputFile* copy, const LauncherLayout& layout)
        : launcher_(launcher), copy_(copy), limit_(layout.payload_limit())
    {
        launcher_.seek(layout.payload_offset());
    }

    void put(const char* data, size_t size)
    {
        if (size > limit_ - written_)
            throw std::runtime_error(too_large(limit_));
        launcher_.write(data, size);
        if (copy_)
            copy_->write(data, size);
        words_.add(data, size);
        written_ += size;
    }

    uint64_t written() const { return written_; }
    uint64_t words() const { return words_.sum(); }

private:
    OutputFile& launcher_;
    OutputFile* copy_;
    uint64_t limit_;
    uint64_t written_ = 0;
    ImageChecksum words_;
};

// Problems that make a launcher that can only fail: refused, or with
// --unchecked told and built all the same.
void refuse_unless_unchecked(const std::vector<std::string>& problems, bool unchecked)
{
    for (const std::string& problem : problems) {
        if (!unchecked)
            throw UsageError(problem + " (--unchecked builds such a launcher all the same)");
        warn(problem);
    }
}

void refuse_unsigned_programs(const AppFolder& folder)
{
    std::vector<std::string> found = unsigned_programs(folder);
    if (found.empty())
        return;
    std::string text = "--require-signed: " + std::to_string(found.size()) + " PE file(s) carry no signature:";
    for (const std::string& name : found)
        text += "\n  " + shown_path(folder.dir, name);
    throw std::runtime_error(text);
}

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

}  // namespace

namespace {

// Where a launcher that asks for administrator rights unpacks unless told:
// a folder only administrators may write.
const char* const ELEVATED_TEMPLATE = "{PROGRAM_DATA}\\{COMPANY}\\{PRODUCT}\\{VERSION}";

// The template the launcher carries. Inside a user's profile, every program
// that user runs unelevated may change what an elevated launcher then runs
// with administrator rights: refused, with or without --unchecked.
std::string launcher_template(const PackOptions& o, bool elevated)
{
    if (!elevated)
        return o.target_template;
    if (!o.template_given)
        return ELEVATED_TEMPLATE;
    if (const char* key = profile_key(o.target_template))
        throw UsageError(std::string(o.uac_admin ? "--uac-admin" : "--manifest asks for administrator rights, and") +
                         " --template \"" + display_name(o.target_template) + "\" starts with {" + key +
                         "}, inside the user's profile, where any program the user runs without elevation "
                         "could change what the launcher then runs with administrator rights; leave --template "
                         "out for " + ELEVATED_TEMPLATE + ", or start it with {PROGRAM_DATA}");
    return o.target_template;
}

}  // namespace

int pack_launcher(const PackOptions& o)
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
    for (auto [value, option] : {std::pair{&o.company, "--company"}, {&o.product, "--product"},
                                 {&o.app_version, "--app-version"}}) {
        if (value->empty())
            throw UsageError(std::string(option) + " is required");
    }

    ResourceSpec resources;
    resources.company = constant(o.company, "--company");
    resources.product = constant(o.product, "--product");
    resources.version = constant(o.app_version, "--app-version");
    resources.description = constant(o.description, "--description");
    resources.copyright = constant(o.copyright, "--copyright");
    if (!o.icon.empty())
        resources.icon = path_from_utf8(o.icon);
    resources.progress_window = o.progress_window;
    if (!o.splash.empty())
        resources.splash = path_from_utf8(o.splash);
    resources.manifest = chosen_manifest(o.manifest.empty() ? std::nullopt : std::optional(path_from_utf8(o.manifest)),
                                         o.uac_admin);
    const std::string target_template = launcher_template(o, manifest_asks_elevation(resources.manifest));
    LauncherConstants constants{resources.company, resources.product, resources.version,
                                constant(target_template, "--template")};
    if (o.keep_versions) {
        check_keep_versions(*o.keep_versions, target_template);
        constants.keep_versions = static_cast<uint32_t>(*o.keep_versions);
    }
    // A version the version information cannot hold fails with or without
    // --unchecked: say so before offering it.
    try {
        parse_version_text(resources.version);
    } catch (const std::runtime_error& e) {
        throw UsageError(std::string("--app-version: ") + e.what());
    }
    const TargetNames target_names{target_template, o.company, o.product, o.app_version};
    refuse_unless_unchecked(target_directory_problems(target_names), o.unchecked);

    const fs::path output = path_from_utf8(o.output);
    check_output_target(output, "-o");
    std::vector<NamedPath> outputs = {{"-o", output}};
    std::optional<fs::path> payload_out;
    if (!o.payload_out.empty()) {
        payload_out = path_from_utf8(o.payload_out);
        check_output_target(*payload_out, "--payload-out");
        outputs.push_back({"--payload-out", *payload_out});
    }
    std::optional<fs::path> runtime;
    if (o.runtime)
        runtime = path_from_utf8(*o.runtime);
    std::vector<NamedPath> inputs;
    if (!o.icon.empty())
        inputs.push_back({"--icon", *resources.icon});
    if (resources.splash)
        inputs.push_back({"--splash", *resources.splash});
    if (!o.payload.empty())
        inputs.push_back({"--payload", path_from_utf8(o.payload)});
    if (runtime)
        inputs.push_back({"--runtime", *runtime});
    std::optional<NamedPath> folder_input;
    if (!o.app_dir.empty())
        folder_input = NamedPath{"APP_DIR", path_from_utf8(o.app_dir)};
    check_output_clashes(outputs, inputs, folder_input);
    const std::string prebuilt = launcher_image(runtime);

    std::vector<PayloadEntry> entries;
    std::unique_ptr<MappedFile> ready_payload;
    // The record index: names now, sizes and checksums once the payload is
    // written. A ready payload gets one when it can be read whole.
    std::vector<std::u16string> index_names;
    std::vector<IndexRecord> index;
    const fs::path payload_file = path_from_utf8(o.payload);
    std::optional<ProgramKind> main_kind;
    if (!o.app_dir.empty()) {
        const fs::path app_dir = path_from_utf8(o.app_dir);
        AppFolder folder = scan_app_folder(app_dir);
        check_outputs_not_carried(outputs, folder);
        for (const std::string& empty : folder.empty_folders)
            warn(shown_path(folder.dir, empty) + ": empty folder, not carried (a launcher unpacks files only)");
        if (o.require_signed)
            refuse_unsigned_programs(folder);
        std::string main = choose_main_executable(folder, o.main);
        main_kind = check_main_executable(folder.dir / path_from_utf8(main));
        entries = payload_entries(folder, main);
        resources.original_filename = last_component(entries.front().name);
        for (const PayloadEntry& entry : entries)
            index_names.push_back(entry.name);
    } else {
        ready_payload = std::make_unique<MappedFile>(payload_file);
        std::string main_head;
        std::u16string main =
            read_ready_payload(payload_file, ready_payload->bytes(), o.unchecked, index_names, index, main_head);
        // A first record that is no program leaves a launcher that can only
        // fail; it keeps the windowed subsystem it always had.
        try {
            main_kind = program_kind(main_head, "the payload's first record");
        } catch (const std::runtime_error&) {
        }
        // The version information names the launcher itself when the
        // payload does not tell.
        if (main.empty())
            main = constant(path_to_utf8(output.filename()), "-o");
        resources.original_filename = last_component(main);
    }
    if (!index_names.empty()) {
        const std::u16string* longest = &index_names.front();
        for (const std::u16string& name : index_names) {
            if (name.size() > longest->size())
                longest = &name;
        }
        refuse_unless_unchecked(target_path_problems(target_names, index_names.front(), *longest,
                                                     constant(path_to_utf8(output.filename()), "-o")),
                                o.unchecked);
    }
    refuse_marker_record(index_names, o.app_dir.empty() ? shown(payload_file) : o.app_dir);
    if (o.no_index) {
        index_names.clear();
        index.clear();
    }

    // Everything but the payload before the long compression: a bad icon,
    // version or launcher image shows at once.
    LauncherLayout layout(prebuilt, launcher_resources(resources), constants, index_names);
    layout.set_subsystem(launcher_subsystem(main_kind, o.subsystem));
    if (ready_payload && ready_payload->bytes().size() > layout.payload_limit())
        throw std::runtime_error(shown(payload_file) + ": " + too_large(layout.payload_limit()));
    // How far an application compresses is known only once it is
    // compressed, so a large one is stopped the moment its payload outgrows
    // the image (PayloadPlacement); until then, it is told what to expect.
    uint64_t stream_size = entries.empty() ? 0 : record_stream_size(entries);
    if (stream_size > layout.payload_limit())
        warn(format_bytes(stream_size) + " to pack: the payload must compress to at most " +
             format_bytes(layout.payload_limit()) + ", since Windows loads images of at most " +
             format_bytes(MAX_LAUNCHER_IMAGE_SIZE) + "; packing stops as soon as it grows beyond that");

    OutputFile launcher(output);
    std::unique_ptr<OutputFile> copy;
    if (payload_out)
        copy = std::make_unique<OutputFile>(*payload_out);
    PayloadPlacement placement(launcher, copy.get(), layout);
    std::string packed_summary;
    ProgressLine line(stderr);
    if (!entries.empty()) {
        PayloadSummary summary = write_payload(
            [&](const char* data, size_t size) { placement.put(data, size); }, entries, compression_settings(o),
            [&](uint64_t done, uint64_t total) {
                check_interrupt();
                line.update(done, total);
            });
        line.finish();
        packed_summary = std::to_string(summary.records) + " files, " + format_bytes(summary.record_stream_bytes) +
                         " -> payload " + format_bytes(summary.payload_bytes);
        if (!index_names.empty()) {
            for (size_t i = 0; i < summary.records; ++i)
                index.push_back({summary.sizes[i], summary.checksums[i]});
        }
    } else {
        std::string_view bytes = ready_payload->bytes();
        for (size_t at = 0; at < bytes.size(); at += COPY_CHUNK) {
            check_interrupt();
            placement.put(bytes.data() + at, std::min(COPY_CHUNK, bytes.size() - at));
        }
    }

    IndexFrame frame = layout.index_frame(index);
    launcher.write(layout.tail(placement.written(), frame));
    launcher.seek(0);
    launcher.write(layout.head(placement.written(), placement.words(), frame));
    check_interrupt();
    if (copy)
        copy->commit();
    launcher.commit();
    // A word on success for whoever watches; scripts get silence.
    if (!packed_summary.empty() && line.enabled())
        std::fprintf(stderr, "packed %s into %s\n", packed_summary.c_str(), shown(output).c_str());
    return 0;
}

}  // namespace tavril
