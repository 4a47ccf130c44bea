#include "payload/record_index.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include "state/build_constants.h"

namespace {

const unsigned char* index_bytes;
size_t index_size;
uint32_t index_count;

}  // namespace

bool use_record_index(const unsigned char* decoded, size_t size, uint32_t count)
{
    index_bytes = nullptr;
    index_size = 0;
    index_count = 0;
    // The names lie behind the entries and end in a terminator, so that a
    // name read from any offset in range stops inside the index.
    size_t names_from = size_t(count) * RECORD_INDEX_ENTRY_SIZE;
    if (count == 0 || size / RECORD_INDEX_ENTRY_SIZE < count || size < names_from + 2 ||
        decoded[size - 1] != 0 || decoded[size - 2] != 0)
        return false;
    const RecordIndexEntry* entries = reinterpret_cast<const RecordIndexEntry*>(decoded);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = entries[i].name_offset;
        if (at < names_from || at >= size - 1 || at % 2 != 0)
            return false;
    }
    index_bytes = decoded;
    index_size = size;
    index_count = count;
    return true;
}

bool load_record_index()
{
    // Decoded once a run, whoever asks first.
    if (index_bytes != nullptr)
        return true;
    const unsigned char* frame = record_index_frame();
    if (frame == nullptr)
        return false;
    uint32_t frame_size = tavril_build_descriptor.index_frame_size;
    uint32_t size = tavril_build_descriptor.index_size;
    // The frame must lie inside the image: the descriptor's one check.
    if (!build_descriptor_sound())
        return false;
    // Allocated once for the process's lifetime; aligned for the entries.
    unsigned char* decoded = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (decoded == nullptr)
        return false;
    size_t got = ZSTD_decompress(decoded, size, frame, frame_size);
    if (ZSTD_isError(got) || got != size || !use_record_index(decoded, size, tavril_build_descriptor.index_count)) {
        free(decoded);
        return false;
    }
    return true;
}

const RecordIndexEntry* record_index()
{
    return reinterpret_cast<const RecordIndexEntry*>(index_bytes);
}

uint32_t record_index_count()
{
    return index_count;
}

const wchar_t* index_name(const RecordIndexEntry& entry)
{
    return reinterpret_cast<const wchar_t*>(index_bytes + entry.name_offset);
}

size_t record_index_size()
{
    return index_size;
}

uint32_t record_index_checksum()
{
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), index_bytes, index_size));
}
