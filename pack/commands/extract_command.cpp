// --extract: a launcher's records written back as files below a folder.
// The payload is read twice: once to check everything (names, clashes,
// checksums, caps) while the listing is printed, and only then to write, so a
// damaged or oversized launcher leaves no folder at all.
#include <stdexcept>

#include "pack/base/interrupt.h"
#include "pack/base/text_encoding.h"
#include "pack/commands/pack_command.h"
#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/inspect/extracted_tree.h"
#include "pack/inspect/launcher_contents.h"
#include "pack/inspect/record_listing.h"
#include "pack/names/record_names.h"

namespace fs = std::filesystem;

namespace tavril {

int extract_launcher(const fs::path& path, const fs::path& dir, const ReadingCaps& caps)
{
    MappedFile file(path);
    LauncherContents contents = read_launcher_contents(path, file.bytes());

    ListingResult checked;
    try {
        checked = print_record_table(path, contents, caps);
    } catch (const UsageError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + "; nothing was extracted");
    }
    check_listing_written();
    if (listing_status(path, checked) != 0)
        throw std::runtime_error(shown(path) + ": nothing was extracted");

    ExtractWriting writing;
    writing.max_stream_bytes = caps.stream_bytes;
    writing.max_records = caps.records;
    writing.max_folders = caps.records;
    say_when_interrupted("the files finished so far stay in " + shown(dir) + ", the one being written was removed");
    try {
        write_extracted_tree(contents.payload, dir, writing);
    } catch (const UsageError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown(path) + ": " + e.what());
    }
    return 0;
}

}  // namespace tavril
