#include "pack/inspect/launcher_contents.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/base/text_encoding.h"
#include "pack/files/file_io.h"
#include "pack/image/build_descriptor_io.h"
#include "pack/image/pe_image.h"
#include "state/build_descriptor.h"

namespace tavril {

namespace {

const PeSection* section_of(const PeImage& pe, uint32_t rva)
{
    for (const PeSection& section : pe.sections) {
        if (rva >= section.virtual_address && rva - section.virtual_address < section.virtual_size &&
            (section.characteristics & PE_SECTION_READ))
            return &section;
    }
    return nullptr;
}

// A terminated UTF-16 text at an image-relative address, ending within its
// section as the launcher requires.
std::string text_at(std::string_view image, const PeImage& pe, uint32_t rva)
{
    if (rva == 0)
        return {};
    const PeSection* section = section_of(pe, rva);
    if (section == nullptr || rva % 2 != 0)
        throw std::runtime_error("a build constant does not start within a section, on an even address; its launcher "
                                 "would run nothing");
    uint64_t at = pe_file_offset(pe, rva);
    const uint64_t end = uint64_t(section->raw_offset) + std::min(section->raw_size, section->virtual_size);
    std::u16string text;
    for (;; at += 2) {
        if (at + 2 > image.size() || at + 2 > end)
            throw std::runtime_error("a build constant runs past the end of its section; its launcher would run nothing");
        char16_t c = static_cast<char16_t>(read_le(image, at, 2));
        if (c == 0)
            break;
        text += c;
    }
    return utf16_to_utf8(text);
}

// size bytes from rva lie within one readable section, in the file: the
// launcher's own test of what its descriptor points to, and the file's.
bool fits_section(const PeImage& pe, uint64_t file_size, uint32_t rva, uint64_t size)
{
    const PeSection* section = section_of(pe, rva);
    if (section == nullptr)
        return false;
    uint64_t start = section->virtual_address, stop = start + section->virtual_size;
    uint64_t raw_end = uint64_t(section->raw_offset) + std::min(section->raw_size, section->virtual_size);
    uint64_t at = section->raw_offset + (rva - start);
    return size <= stop - rva && at + size <= std::min(raw_end, file_size);
}

uint32_t u32_at(std::string_view bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;   // the tool runs on little-endian machines only, as its writer does
}

// What else in the image a launcher could be made to read: another sound
// payload container, or a record shaped like a build descriptor (the
// launcher's layout, a payload address at such a container) whose signature
// was changed so that a search by signature passes it by. The launcher reads
// its descriptor by address, not by signature, so either one may be what it
// runs. Empty when there is none.
std::string other_payload(std::string_view image, const PeImage& pe, const DescriptorFields& d, uint64_t payload_at,
                          uint64_t payload_size)
{
    const std::vector<uint64_t> starts = container_starts(image);
    for (uint64_t at : starts) {
        if (at < payload_at || at >= payload_at + payload_size)
            return "a second payload container lies at file offset " + std::to_string(at) +
                   ", where the build descriptor does not point: what a launcher runs could differ from what is "
                   "shown, so it is not read";
    }
    std::vector<uint32_t> start_rvas;
    for (uint64_t at : starts) {
        for (const PeSection& section : pe.sections) {
            if (at >= section.raw_offset && at < uint64_t(section.raw_offset) + section.raw_size)
                start_rvas.push_back(static_cast<uint32_t>(section.virtual_address + (at - section.raw_offset)));
        }
    }
    for (const PeSection& section : pe.sections) {
        uint64_t begin = section.raw_offset, end = std::min<uint64_t>(image.size(), begin + section.raw_size);
        for (uint64_t at = (begin + 7) / 8 * 8; at + BUILD_DESCRIPTOR_SIZE <= end; at += 8) {
            if (at >= payload_at && at < payload_at + payload_size) {
                at = (payload_at + payload_size + 7) / 8 * 8 - 8;
                continue;
            }
            if (at == d.offset || u32_at(image, at + BUILD_DESCRIPTOR_LAYOUT_OFFSET) != BUILD_DESCRIPTOR_LAYOUT)
                continue;
            uint32_t rva = u32_at(image, at + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET);
            if (rva != 0 && std::find(start_rvas.begin(), start_rvas.end(), rva) != start_rvas.end())
                return "file offset " + std::to_string(at) +
                       " holds a second build descriptor, its signature changed, that points to a payload: a "
                       "launcher may read that one, so it is not read";
        }
    }
    return {};
}

}  // namespace

LauncherContents read_launcher_contents(const std::filesystem::path& launcher, std::string_view image)
{
    auto refuse = [&](const std::string& why) { throw std::runtime_error(shown(launcher) + ": " + why); };
    LauncherContents contents;
    contents.image = image;
    PeImage pe;
    std::optional<DescriptorFields> found;
    try {
        contents.payload = find_payload(image);
        pe = read_pe_headers(image);
        found = find_build_descriptor(image, pe);
    } catch (const std::runtime_error& e) {
        refuse(e.what());
    }
    const DescriptorFields& d = *found;
    // The launcher's own checks of its build descriptor: one that fails them
    // runs nothing, so nothing it carries is shown either.
    if (d.layout != BUILD_DESCRIPTOR_LAYOUT)
        refuse("the build descriptor has layout " + std::to_string(d.layout) + "; its launcher reads layout " +
               std::to_string(BUILD_DESCRIPTOR_LAYOUT) + " only and would run nothing");
    if (!fits_section(pe, image.size(), d.payload_rva, d.payload_size))
        refuse("the build descriptor's payload does not lie within one section; its launcher would run nothing");
    if (d.keep_versions > KEEP_VERSIONS_MAX)
        refuse("the build descriptor keeps " + std::to_string(d.keep_versions) + " versions, over " +
               std::to_string(KEEP_VERSIONS_MAX) + "; its launcher would run nothing");
    const uint64_t payload_at = static_cast<uint64_t>(contents.payload.data() - image.data());
    try {
        contents.layout = check_container(contents.payload);
    } catch (const std::runtime_error& e) {
        refuse(std::string("the payload the build descriptor points to is not sound: ") + e.what());
    }
    std::string other = other_payload(image, pe, d, payload_at, contents.payload.size());
    if (!other.empty())
        refuse(other);
    try {
        BuildConstantsRead c;
        c.company = text_at(image, pe, d.text_rvas[0]);
        c.product = text_at(image, pe, d.text_rvas[1]);
        c.version = text_at(image, pe, d.text_rvas[2]);
        c.target_template = text_at(image, pe, d.text_rvas[3]);
        c.index_present = d.index_rva != 0;
        c.keep_versions = d.keep_versions;
        contents.constants = c;
    } catch (const std::runtime_error& e) {
        refuse(std::string("the build constants cannot be read: ") + e.what());
    }
    if (d.index_rva != 0) {
        // The launcher trusts the index on warm starts: an index it would
        // not use, or one that says other than the stream, is refused here
        // rather than shown as if the stream were what it runs.
        if (d.index_rva % 8 != 0 || !fits_section(pe, image.size(), d.index_rva, d.index_frame_size))
            refuse("the build descriptor's record index does not lie within one section");
        contents.index = RecordIndexFrame{image.substr(pe_file_offset(pe, d.index_rva), d.index_frame_size),
                                          d.index_size, d.index_count};
    }
    return contents;
}

}  // namespace tavril
