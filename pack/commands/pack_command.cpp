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
#include "pack/commands/progress_line.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/files/output_file.h"
#include "pack/image/signature_mark.h"
#include "pack/names/name_clashes.h"
#include "pack/names/record_names.h"
#include "pack/names/target_directory.h"
#include "pack/names/version_folders.h"
#include "pack/payload/payload_inspect.h"
#include "pack/payload/payload_writer.h"
#include "pack/resources/resources.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

constexpr size_t COPY_CHUNK = 1 << 20;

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

}  // namespace

int pack_launcher(PackPlan&& plan)
{
    const std::string prebuilt = launcher_image(plan.runtime);
    const fs::path& output = plan.output;
    ResourceSpec resources = plan.resources;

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
        resources.original_filename = last_component(entries.front().name);
        for (const PayloadEntry& entry : entries)
            index_names.push_back(entry.name);
    } else {
        ready_payload = std::make_unique<MappedFile>(plan.payload);
        std::string main_head;
        std::u16string main =
            read_ready_payload(payload_file, ready_payload->bytes(), plan.unchecked, index_names, index, main_head);
        // A first record that is no program leaves a launcher that can only
        // fail; it keeps the windowed subsystem it always had.
        try {
            main_kind = program_kind(main_head, "the payload's first record");
        } catch (const std::runtime_error&) {
        }
        // The version information names the launcher itself when the
        // payload does not tell.
        if (main.empty())
            main = plan.output_name;
        resources.original_filename = last_component(main);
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
    if (plan.no_index) {
        index_names.clear();
        index.clear();
    }

    // Everything but the payload before the long compression: a bad icon,
    // version or launcher image shows at once.
    LauncherLayout layout(prebuilt, launcher_resources(resources), plan.constants, index_names);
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

    OutputFile launcher(output);
    std::unique_ptr<OutputFile> copy;
    if (plan.payload_out)
        copy = std::make_unique<OutputFile>(*plan.payload_out);
    PayloadPlacement placement(launcher, copy.get(), layout);
    std::string packed_summary;
    ProgressLine line(stderr);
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
    // A word on success for whoever watches; scripts get silence.
    if (!packed_summary.empty() && line.enabled())
        std::fprintf(stderr, "packed %s into %s\n", packed_summary.c_str(), shown(output).c_str());
    return 0;
}

}  // namespace tavril
