// --extract: a launcher's records written back as files below a folder.
// The payload is read twice: once to check everything (names, clashes,
// checksums) while the listing is printed, and only then to write, so a
// damaged launcher leaves no folder at all.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "pack/file_identity.h"
#include "pack/file_io.h"
#include "pack/launcher_contents.h"
#include "pack/mapped_file.h"
#include "pack/name_clashes.h"
#include "pack/output_file.h"
#include "pack/pack_command.h"
#include "pack/record_listing.h"
#include "pack/record_names.h"
#include "pack/text_encoding.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

std::string shown_record(const std::u16string& name)
{
    return display_name(utf16_to_utf8(name));
}

// DIR must be new or an empty folder: extracting never mixes a launcher's
// files with others, nor replaces any.
void prepare_folder(const fs::path& dir)
{
    std::optional<FileFacts> facts = file_facts(dir, false);
    if (!facts) {
        std::error_code error;
        if (!fs::create_directory(system_path(dir), error))
            throw std::runtime_error(shown(dir) + ": cannot create the folder: " + error.message());
        return;
    }
    if (facts->kind != FileKind::directory)
        throw UsageError("-o " + shown(dir) + ": is " + facts->kind_text + "; give a new or empty folder");
    std::error_code error;
    fs::directory_iterator entries(system_path(dir), error);
    if (error)
        throw std::runtime_error(shown(dir) + ": cannot read the folder: " + error.message());
    if (entries != fs::directory_iterator())
        throw UsageError("-o " + shown(dir) + ": the folder is not empty; give a new or empty folder");
}

// The folder below dir that holds the record name, made one component at a
// time; each must be a folder this run made (a name clash was refused
// before), never a link.
fs::path record_path(const fs::path& dir, const std::u16string& name)
{
    fs::path at = dir;
    size_t start = 0;
    for (size_t slash = name.find(u'\\'); slash != std::u16string::npos; slash = name.find(u'\\', start)) {
        at /= path_from_utf8(utf16_to_utf8(name.substr(start, slash - start)));
        start = slash + 1;
        std::error_code error;
        fs::create_directory(system_path(at), error);
        std::optional<FileFacts> facts = file_facts(at, false);
        if (error || !facts || facts->kind != FileKind::directory)
            throw std::runtime_error(shown(at) + ": cannot create the folder" +
                                     (error ? ": " + error.message() : std::string(": something else stands there")));
    }
    return at / path_from_utf8(utf16_to_utf8(name.substr(start)));
}

}  // namespace

int extract_launcher(const std::string& launcher, const std::string& output_dir)
{
    const fs::path path = path_from_utf8(launcher), dir = path_from_utf8(output_dir);
    MappedFile file(path);
    LauncherContents contents = read_launcher_contents(path, file.bytes());

    ListingResult checked = print_record_table(path, contents);
    check_listing_written();
    if (listing_status(path, checked) != 0)
        throw std::runtime_error(shown(path) + ": nothing was extracted");
    std::string clash = name_clash(checked.names, [&](size_t i) { return "record " + shown_record(checked.names[i]); });
    if (!clash.empty())
        throw std::runtime_error(shown(path) + ": " + clash + "; nothing was extracted");

    prepare_folder(dir);
    std::unique_ptr<OutputFile> current;
    RecordReading reading;
    reading.on_begin = [&](const RecordInfo& r) { current = std::make_unique<OutputFile>(record_path(dir, r.name)); };
    reading.on_content = [&](std::string_view bytes) { current->write(bytes); };
    read_records(
        contents.payload,
        [&](const RecordInfo& r) {
            // Read once already; a difference now is a fault of this machine.
            if (r.stored_crc != r.content_crc)
                throw std::runtime_error(shown(path) + ": " + shown_record(r.name) + " changed between two readings");
            current->commit();
            current.reset();
        },
        reading);
    return 0;
}

}  // namespace tavril
