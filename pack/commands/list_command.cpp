#include <stdexcept>

#include "pack/file_io.h"
#include "pack/launcher_contents.h"
#include "pack/mapped_file.h"
#include "pack/pack_command.h"
#include "pack/record_listing.h"

namespace tavril {

int list_launcher(const std::string& launcher, bool json, const ReadingCaps& caps)
{
    const std::filesystem::path path = path_from_utf8(launcher);
    MappedFile file(path);
    LauncherContents contents = read_launcher_contents(path, file.bytes());
    ListingResult result =
        json ? print_record_json(path, contents, caps) : print_record_table(path, contents, caps);
    check_listing_written();
    return listing_status(path, result);
}

}  // namespace tavril
