#include "pack/inspect/launcher_contents.h"

#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/base/text_encoding.h"
#include "pack/files/file_io.h"
#include "pack/image/build_descriptor_io.h"
#include "pack/image/pe_image.h"

namespace tavril {

namespace {

// A terminated UTF-16 text at an image-relative address.
std::string text_at(std::string_view image, const PeImage& pe, uint32_t rva)
{
    if (rva == 0)
        return {};
    uint64_t at = pe_file_offset(pe, rva);
    std::u16string text;
    for (;; at += 2) {
        if (at + 2 > image.size())
            throw std::runtime_error("a build constant runs past the end of the file");
        char16_t c = static_cast<char16_t>(read_le(image, at, 2));
        if (c == 0)
            break;
        text += c;
    }
    return utf16_to_utf8(text);
}

}  // namespace

LauncherContents read_launcher_contents(const std::filesystem::path& launcher, std::string_view image)
{
    LauncherContents contents;
    contents.image = image;
    try {
        contents.payload = find_payload(image);
        contents.layout = check_container(contents.payload);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown(launcher) + ": " + e.what());
    }
    try {
        PeImage pe = read_pe_headers(image);
        std::optional<DescriptorFields> d = find_build_descriptor(image, pe);
        if (d && d->payload_rva != 0) {
            BuildConstantsRead c;
            c.company = text_at(image, pe, d->text_rvas[0]);
            c.product = text_at(image, pe, d->text_rvas[1]);
            c.version = text_at(image, pe, d->text_rvas[2]);
            c.target_template = text_at(image, pe, d->text_rvas[3]);
            c.index_present = d->index_rva != 0;
            c.keep_versions = d->keep_versions;
            contents.constants = c;
        }
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown(launcher) + ": the build constants cannot be read: " + e.what());
    }
    return contents;
}

}  // namespace tavril
