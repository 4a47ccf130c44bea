/*
 * Prints a launcher's records as a table or as JSON from its mapped file, checks that the listing
 * was written out, and only then turns the result into the exit status.
 */
#include <stdexcept>

#include "pack/commands/pack_command.h"
#include "pack/files/mapped_file.h"
#include "pack/inspect/launcher_contents.h"
#include "pack/inspect/record_listing.h"

namespace tavril {

int list_launcher(const std::filesystem::path& path, bool json, const ReadingCaps& caps)
{
    MappedFile file(path);
    LauncherContents contents = read_launcher_contents(path, file.bytes());
    ListingResult result =
        json ? print_record_json(path, contents, caps) : print_record_table(path, contents, caps);
    check_listing_written();
    return listing_status(path, result);
}

}  // namespace tavril
