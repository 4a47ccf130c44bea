// Writing a launcher: the prebuilt launcher image with its sections as they
// are, its build descriptor filled in, and two sections added behind them:
// the resources (.rsrc) and the constants, the record index and the payload
// (.tavril), read-only data that the loader maps. No compiler, assembler or
// linker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/image/pe_image.h"
#include "pack/image/resource_section.h"
#include "pack/payload/index_frame.h"

namespace tavril {

// The largest image a launcher may be, file and memory alike: 2 GiB, the
// limit of the platform's own linker, below which the loader's and the
// tools' 32-bit signed sizes and offsets stay valid.
constexpr uint64_t MAX_LAUNCHER_IMAGE_SIZE = uint64_t(1) << 31;

struct LauncherConstants {
    std::u16string company;
    std::u16string product;
    std::u16string version;
    std::u16string target_template;
    uint32_t keep_versions = 0;   // 0: the launcher removes no old version
};

// The PE checksum's running sum of little-endian 16-bit words, fed with the
// bytes of one stretch of the file in order, from an even offset.
class ImageChecksum {
public:
    void add(const char* data, size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    uint64_t sum() const;   // the words so far (an odd last byte counts as a word)

private:
    uint64_t sum_ = 0;
    bool odd_ = false;      // a byte is waiting for the other half of its word
};

// The header checksum of a file whose word sum is words (the checksum field
// itself counted as zero) and whose length is file_size.
uint32_t pe_checksum(uint64_t words, uint64_t file_size);

// A launcher laid out around a payload that is still to come: everything but
// the payload is known up front, so the payload can be written straight into
// the output file at payload_offset() while it is compressed.
class LauncherLayout {
public:
    // Checks that prebuilt is a launcher image that can be filled: x86-64,
    // stripped, nothing behind its last section, no resources yet, room for
    // two more section headers, and one unfilled build descriptor in its
    // read-only data. Throws std::runtime_error saying what is wrong.
    // index_names: the records' names in stream order, for the record index;
    // empty for a launcher without one.
    LauncherLayout(std::string_view prebuilt, const std::vector<ImageResource>& resources,
                   const LauncherConstants& constants, const std::vector<std::u16string>& index_names = {});

    // Marks the launcher as a Windows GUI (2) or console (3) program; by
    // default it keeps the prebuilt image's subsystem. Throws
    // std::invalid_argument for any other value.
    void set_subsystem(uint16_t subsystem);

    // File offset of the payload's first byte (a multiple of 8).
    uint64_t payload_offset() const { return payload_offset_; }
    // The largest payload that keeps the launcher within
    // MAX_LAUNCHER_IMAGE_SIZE.
    uint64_t payload_limit() const;

    // The record index for the index names given, index holding one entry
    // for each; no frame for a launcher without one.
    IndexFrame index_frame(const std::vector<IndexRecord>& index) const;
    // The bytes in front of the payload, for a payload of payload_size bytes
    // whose ImageChecksum sum is payload_words.
    std::string head(uint64_t payload_size, uint64_t payload_words, const IndexFrame& index = {}) const;
    // The bytes behind the payload, up to the end of the file: the record
    // index's frame on an 8-byte boundary, then zeros.
    std::string tail(uint64_t payload_size, const IndexFrame& index = {}) const;

private:
    // From the payload's start to the index frame's, and to the frame's end.
    uint64_t index_offset(uint64_t payload_size) const;
    uint64_t payload_and_index_size(uint64_t payload_size, const IndexFrame& index) const;
    uint64_t tavril_raw_size(uint64_t payload_size, const IndexFrame& index) const;

    std::string prebuilt_;
    PeImage image_;
    uint64_t descriptor_offset_ = 0;
    std::string resources_;           // the .rsrc section's data
    std::string constants_;           // the four texts, padded to 8 bytes
    uint32_t text_rvas_[4] = {};
    uint32_t keep_versions_ = 0;
    std::vector<std::u16string> index_names_;
    uint32_t rsrc_rva_ = 0, rsrc_raw_ = 0;
    uint32_t tavril_rva_ = 0, tavril_raw_ = 0;
    uint64_t payload_offset_ = 0;
    uint16_t subsystem_ = 0;
};

// The whole launcher at once, for a payload already in memory, with an index
// of its records when index_names is not empty.
std::string write_launcher_image(std::string_view prebuilt, const std::vector<ImageResource>& resources,
                                 const LauncherConstants& constants, std::string_view payload,
                                 const std::vector<std::u16string>& index_names = {},
                                 const std::vector<IndexRecord>& index = {});

}  // namespace tavril
