// Finding and reading the build descriptor in a launcher image's bytes (see
// state/build_descriptor.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pack/image/pe_image.h"

namespace tavril {

struct DescriptorFields {
    uint64_t offset = 0;          // of the descriptor in the file
    uint32_t layout = 0;
    uint32_t payload_rva = 0;
    uint64_t payload_size = 0;
    uint32_t text_rvas[4] = {};   // company, product, version, template
    uint32_t index_rva = 0;       // 0: no record index
    uint32_t index_count = 0;
    uint32_t index_frame_size = 0;
    uint32_t index_size = 0;      // decoded
    uint32_t keep_versions = 0;   // 0 also in a layout from before the field
};

// The descriptor in the image's section data, found by its signature; nullopt
// when there is none. Throws std::runtime_error when there are several.
std::optional<DescriptorFields> find_build_descriptor(std::string_view file, const PeImage& image);

}  // namespace tavril
