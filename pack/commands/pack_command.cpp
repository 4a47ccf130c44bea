#include "pack/commands/pack_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "pack/assemble/app_folder.h"
#include "pack/assemble/image_writer.h"
#include "pack/assemble/import_check.h"
#include "pack/assemble/launcher_image.h"
#include "pack/assemble/output_clashes.h"
#include "pack/base/byte_size.h"
#include "pack/base/interrupt.h"
#include "pack/base/text_encoding.h"
#include "pack/base/visible_text.h"
#include "pack/commands/progress_line.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/files/output_file.h"
#include "pack/inspect/record_listing.h"
#include "pack/image/signature_mark.h"
#include "pack/image/version_info.h"
#include "pack/names/name_clashes.h"
#include "pack/names/record_names.h"
#include "pack/names/target_directory.h"
#include "pack/names/version_folders.h"
#include "pack/payload/payload_inspect.h"
#include "pack/payload/payload_writer.h"
#include "pack/resources/icon_images.h"
#include "pack/resources/resources.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

// Reads a ready payload once for its record index (names, sizes and
// checksums). It is linked only when the launcher could unpack it whole;
// unchecked, one that cannot be read whole is linked as it is, without an
// index, the launcher reading its record stream as it comes. Returns the
// first record's name (the main executable's), empty when there is none.
std::u16string read_ready_payload(const fs::path& file, std::string_view bytes, bool unchecked,
                                  std::vector<std::u16string>& names, std::vector<IndexRecord>& index,
                                  std::string& first_head, std::optional<std::string>& first_content)
{
    std::u16string first;
    // The first record whole, for the face it lends the launcher.
    FirstRecordCopy first_copy;
    RecordReading reading;
    reading.on_begin = [&](const RecordInfo&) { first_copy.begin(); };
    reading.on_content = [&](std::string_view piece) { first_copy.add(piece); };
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
        }, reading);
        std::string clash =
            name_clash(names, [&](size_t i) { return "record " + display_name(utf16_to_utf8(names[i])); });
        if (!clash.empty())
            throw std::runtime_error(clash);
        first_content = first_copy.take();
    } catch (const std::runtime_error& e) {
        if (!unchecked)
            throw std::runtime_error("--payload " + shown(file) + ": not a payload the launcher can unpack: " + e.what() +
                                     " (--unchecked links it as it is)");
        names.clear();
        index.clear();
        first_head.clear();
        first_content.reset();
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

// --dry-run: where the launcher unpacks, each record it would carry with its
// size, and what it takes from the main executable, on standard output.
int print_dry_run(const PackPlan& plan, const std::string& taken_from, const std::vector<std::string>& taken,
                  const std::vector<PayloadEntry>& entries,
                  const std::vector<std::u16string>& names, const std::vector<IndexRecord>& index)
{
    // The build's own keys filled in; those of the user's machine stay
    // keys, for the launcher to expand there.
    const std::u16string& t = plan.constants.target_template;
    std::u16string target;
    for (size_t at = 0; at < t.size();) {
        size_t close = t[at] == u'{' ? t.find(u'}', at) : std::u16string::npos;
        if (close == std::u16string::npos) {
            target += t[at++];
            continue;
        }
        std::u16string key = folded_name(t.substr(at + 1, close - at - 1));
        const std::u16string* value = key == u"COMPANY" ? &plan.constants.company
                                      : key == u"PRODUCT" ? &plan.constants.product
                                      : key == u"VERSION" || key == u"FILE_VERSION" || key == u"PRODUCT_VERSION"
                                          ? &plan.constants.version
                                          : nullptr;
        target += value ? *value : t.substr(at, close - at + 1);
        at = close + 1;
    }
    std::printf("target directory: %s\n", listed_text(utf16_to_utf8(target)).c_str());
    if (!taken.empty())
        std::printf("from the main executable %s: %s\n", taken_from.c_str(), comma_list(taken).c_str());
    std::printf("%12s  %s\n", "SIZE", "NAME");
    uint64_t bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t size = entries[i].seen ? entries[i].seen->size : 0;
        bytes += size;
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(size),
                    listed_text(utf16_to_utf8(entries[i].name)).c_str());
    }
    for (size_t i = 0; entries.empty() && i < names.size() && i < index.size(); ++i) {
        bytes += index[i].size;
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(index[i].size),
                    listed_text(utf16_to_utf8(names[i])).c_str());
    }
    std::printf("%zu records, %llu bytes of content; nothing written (--dry-run) to %s\n",
                entries.empty() ? names.size() : entries.size(), static_cast<unsigned long long>(bytes),
                shown(plan.output).c_str());
    check_listing_written();
    return 0;
}

}  // namespace

int pack_launcher(PackPlan&& plan)
{
    const std::string prebuilt = launcher_image(plan.runtime);
    const fs::path& output = plan.output;
    ResourceSpec resources = plan.resources;
    std::vector<std::string> taken = plan.taken;
    std::string taken_from = plan.taken_from;

    std::vector<PayloadEntry> entries;
    std::unique_ptr<MappedFile> ready_payload;
    // The record index: names now, sizes and checksums once the payload is
    // written. A ready payload gets one when it can be read whole.
    std::vector<std::u16string> index_names;
    std::vector<IndexRecord> index;
    const fs::path& payload_file = plan.payload.path;
    std::optional<ProgramKind> main_kind;
    if (plan.folder) {
        // Not kept through the compression: a large folder's scan holds
        // megabytes that the entries no longer need.
        const AppFolder folder = std::move(*plan.folder);
        plan.folder.reset();
        for (const std::string& empty : folder.empty_folders)
            warn(shown_path(folder.dir, empty) + ": empty folder, not carried (a launcher unpacks files only)");
        if (plan.require_signed)
            refuse_unsigned_programs(folder);
        main_kind = check_main_executable(folder, plan.main);
        ImportCheck imports = check_imports(folder, plan.main, plan.allow_missing);
        for (const std::string& warning : imports.warnings)
            warn(warning);
        if (!imports.error.empty())
            throw std::runtime_error(imports.error);
        entries = payload_entries(folder, plan.main);
        for (const PayloadEntry& entry : entries)
            index_names.push_back(entry.name);
    } else {
        ready_payload = std::make_unique<MappedFile>(plan.payload);
        std::string main_head;
        std::optional<std::string> main_content;
        std::u16string main = read_ready_payload(payload_file, ready_payload->bytes(), plan.unchecked, index_names,
                                                 index, main_head, main_content);
        // A first record that is no program leaves a launcher that can only
        // fail; it keeps the windowed subsystem it always had.
        try {
            main_kind = program_kind(main_head, "the payload's first record");
        } catch (const std::runtime_error&) {
        }
        // Its main executable lends the launcher its face as a folder's does.
        if (main_kind && main_content) {
            const std::string what = "--payload " + shown(payload_file) + ": the first record " +
                                     display_name(utf16_to_utf8(main));
            std::optional<ExecutableVersion> version;
            try {
                version = read_executable_version(*main_content);
            } catch (const std::runtime_error&) {
            }
            taken_from = display_name(utf16_to_utf8(main)) + " (the payload's first record)";
            wear_face(resources, executable_icon(*main_content, what), version, taken);
        }
    }
    if (!index_names.empty()) {
        const std::u16string* longest = &index_names.front();
        for (const std::u16string& name : index_names) {
            if (name.size() > longest->size())
                longest = &name;
        }
        refuse_unless_unchecked(
            target_path_problems(plan.target_names, index_names.front(), *longest, plan.output_name),
            plan.unchecked);
    }
    refuse_marker_record(index_names, plan.source_text);
    const std::vector<std::u16string> listed_names = plan.dry_run ? index_names : std::vector<std::u16string>();
    const std::vector<IndexRecord> listed_index = plan.dry_run ? index : std::vector<IndexRecord>();
    if (plan.no_index) {
        index_names.clear();
        index.clear();
    }

    // Everything but the payload before the long compression: a bad icon,
    // version or launcher image shows at once.
    const std::vector<ImageResource> image_resources = launcher_resources(resources);
    std::optional<LauncherLayout> laid_out;
    try {
        laid_out.emplace(prebuilt, image_resources, plan.constants, index_names);
    } catch (const std::runtime_error& e) {
        // Only an image of the caller's can fail to be filled.
        if (!plan.runtime)
            throw;
        throw std::runtime_error("--runtime " + shown(plan.runtime->path) + ": " + e.what());
    }
    LauncherLayout& layout = *laid_out;
    layout.set_subsystem(launcher_subsystem(main_kind, plan.subsystem));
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

    if (plan.dry_run)
        return print_dry_run(plan, taken_from, taken, entries, listed_names, listed_index);
    if (!taken.empty() && !quiet())
        std::fprintf(stderr, "tavril-pack: from the main executable %s: %s\n", taken_from.c_str(),
                     comma_list(taken).c_str());

    OutputFile launcher(output);
    std::unique_ptr<OutputFile> copy;
    if (plan.payload_out)
        copy = std::make_unique<OutputFile>(*plan.payload_out);
    PayloadPlacement placement(launcher, copy.get(), layout);
    std::string packed_summary;
    ProgressLine line(quiet() ? nullptr : stderr);
    if (!entries.empty()) {
        PayloadSummary summary = write_payload(
            [&](const char* data, size_t size) { placement.put(data, size); }, entries, plan.compression,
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
    // One line on success, for a terminal and a CI log alike; -q leaves it out.
    if (!quiet()) {
        if (packed_summary.empty())
            packed_summary = "payload " + format_bytes(placement.written());
        std::fprintf(stderr, "packed %s into %s\n", packed_summary.c_str(), shown(output).c_str());
    }
    return 0;
}

}  // namespace tavril
