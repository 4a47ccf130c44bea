#include "pack/image/build_descriptor_io.h"

#include <stdexcept>

#include "pack/base/little_endian.h"
#include "state/build_descriptor.h"

namespace tavril {

std::optional<DescriptorFields> find_build_descriptor(std::string_view file, const PeImage& image)
{
    const std::string_view signature(BUILD_DESCRIPTOR_SIGNATURE, BUILD_DESCRIPTOR_SIGNATURE_SIZE);
    std::optional<DescriptorFields> found;
    for (const PeSection& section : image.sections) {
        if (section.raw_offset >= file.size())
            continue;
        std::string_view data = file.substr(section.raw_offset, section.raw_size);
        // The record is 8-byte aligned within its section, which is aligned
        // further still, so only those places are looked at.
        for (size_t at = data.find(signature); at != std::string_view::npos; at = data.find(signature, at + 1)) {
            if (at % 8 != 0 || data.size() - at < BUILD_DESCRIPTOR_SIZE)
                continue;
            if (found)
                throw std::runtime_error("more than one build descriptor in the image");
            DescriptorFields d;
            d.offset = section.raw_offset + at;
            d.layout = static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_LAYOUT_OFFSET, 4));
            d.payload_rva = static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET, 4));
            d.payload_size = read_le(file, d.offset + BUILD_DESCRIPTOR_PAYLOAD_SIZE_OFFSET, 8);
            for (int i = 0; i < 4; ++i)
                d.text_rvas[i] = static_cast<uint32_t>(
                    read_le(file, d.offset + BUILD_DESCRIPTOR_COMPANY_RVA_OFFSET + 4 * i, 4));
            d.index_rva = static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_INDEX_RVA_OFFSET, 4));
            d.index_count = static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_INDEX_COUNT_OFFSET, 4));
            d.index_frame_size =
                static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_INDEX_FRAME_SIZE_OFFSET, 4));
            d.index_size = static_cast<uint32_t>(read_le(file, d.offset + BUILD_DESCRIPTOR_INDEX_SIZE_OFFSET, 4));
            if (d.layout >= 4)
                d.keep_versions = static_cast<uint32_t>(
                    read_le(file, d.offset + BUILD_DESCRIPTOR_KEEP_VERSIONS_OFFSET, 4));
            found = d;
        }
    }
    return found;
}

}  // namespace tavril
