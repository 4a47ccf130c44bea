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

#include "pack/pe_image.h"
#include "pack/resource_section.h"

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

// What the record index says of one record: its size and checksum, known
// once the payload is written.
struct IndexRecord {
    uint64_t size = 0;
    uint32_t checksum = 0;
};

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

    // The bytes in front of the payload, for a payload of payload_size bytes
    // whose ImageChecksum sum is payload_words; index holds one entry for
    // each of the index names given.
    std::string head(uint64_t payload_size, uint64_t payload_words,
                     const std::vector<IndexRecord>& index = {}) const;
    // The zero bytes behind the payload, up to the end of the file.
    uint64_t tail_size(uint64_t payload_size) const;

private:
    uint64_t tavril_raw_size(uint64_t payload_size) const;

    std::string prebuilt_;
    PeImage image_;
    uint64_t descriptor_offset_ = 0;
    std::string resources_;           // the .rsrc section's data
    std::string constants_;           // the four texts and the index names, padded to 8 bytes
    uint32_t text_rvas_[4] = {};
    std::vector<uint32_t> name_rvas_; // of the index names
    uint32_t index_rva_ = 0;          // the entries, behind the texts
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
