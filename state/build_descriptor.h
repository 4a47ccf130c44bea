// Where a launcher image keeps what its build fixed. The project links the
// launcher once, with this record unfilled in its read-only data; tavril-pack
// finds it by its signature, places the four constants, the payload and the
// record index behind it in a section of their own and writes their
// image-relative addresses here. The layout is shared by the launcher (reader) and
// tavril-pack (writer).
#pragma once

#include <stdint.h>

// 15 characters and the terminator: 16 bytes.
#define BUILD_DESCRIPTOR_SIGNATURE "TavrilBuildDesc"

enum : uint32_t {
    BUILD_DESCRIPTOR_SIGNATURE_SIZE = 16,
    BUILD_DESCRIPTOR_LAYOUT = 4,   // raised whenever a field is added or moved
};

// Little-endian, 8-byte aligned; addresses count from the image base, so the
// record needs no relocation wherever the loader puts the image.
struct BuildDescriptor {
    char signature[BUILD_DESCRIPTOR_SIGNATURE_SIZE];
    uint32_t layout;
    uint32_t payload_rva;     // 0: never filled
    uint64_t payload_size;    // T: the payload length field included
    uint32_t company_rva;     // each a terminated UTF-16 text
    uint32_t product_rva;
    uint32_t version_rva;
    uint32_t template_rva;
    uint32_t index_rva;       // the record index, one zstd frame of its own; 0: none
    uint32_t index_count;     // its entries, one per record in stream order
    uint32_t index_frame_size;   // the frame's bytes
    uint32_t index_size;      // the bytes it decodes to: the entries, then their names
    uint32_t keep_versions;   // sibling version folders kept beside the target; 0: none removed
    uint32_t reserved;        // keeps the record a multiple of 8 bytes
};

// One entry of the decoded record index: what the record stream says of a
// record, readable without decoding the payload, so that a launcher can tell
// that every file is current without decoding it. The entries come first,
// the names behind them; the index is small beside the payload and names
// compress well, so it costs the launcher file little.
struct RecordIndexEntry {
    uint64_t size;
    uint32_t checksum;
    uint32_t name_offset;     // a terminated UTF-16 text, from the decoded index's start
};

enum : uint32_t {
    BUILD_DESCRIPTOR_SIZE = 72,
    RECORD_INDEX_ENTRY_SIZE = 16,
    BUILD_DESCRIPTOR_LAYOUT_OFFSET = 16,
    BUILD_DESCRIPTOR_PAYLOAD_RVA_OFFSET = 20,
    BUILD_DESCRIPTOR_PAYLOAD_SIZE_OFFSET = 24,
    BUILD_DESCRIPTOR_COMPANY_RVA_OFFSET = 32,
    BUILD_DESCRIPTOR_PRODUCT_RVA_OFFSET = 36,
    BUILD_DESCRIPTOR_VERSION_RVA_OFFSET = 40,
    BUILD_DESCRIPTOR_TEMPLATE_RVA_OFFSET = 44,
    BUILD_DESCRIPTOR_INDEX_RVA_OFFSET = 48,
    BUILD_DESCRIPTOR_INDEX_COUNT_OFFSET = 52,
    BUILD_DESCRIPTOR_INDEX_FRAME_SIZE_OFFSET = 56,
    BUILD_DESCRIPTOR_INDEX_SIZE_OFFSET = 60,
    BUILD_DESCRIPTOR_KEEP_VERSIONS_OFFSET = 64,
    // The most version folders a launcher keeps: it holds the most recent
    // ones in a fixed table while it looks at the others.
    KEEP_VERSIONS_MAX = 64,
};

static_assert(sizeof(BuildDescriptor) == BUILD_DESCRIPTOR_SIZE, "the layout is a file format");
static_assert(sizeof(RecordIndexEntry) == RECORD_INDEX_ENTRY_SIZE, "the layout is a file format");
static_assert(sizeof(BUILD_DESCRIPTOR_SIGNATURE) == BUILD_DESCRIPTOR_SIGNATURE_SIZE, "16 bytes");
