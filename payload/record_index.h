// The record index, decoded once at start from its own frame in the image:
// what each record is (name, size, checksum) before the payload is decoded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "state/build_descriptor.h"

// Decodes the image's record index and keeps it for the process; false when
// the image has none, or when it cannot be decoded or does not hold together:
// the launcher then reads the record stream alone.
bool load_record_index();

// Takes size decoded bytes holding count entries as the index, when every
// entry's name lies inside them, terminated; the bytes must outlive it.
bool use_record_index(const unsigned char* decoded, size_t size, uint32_t count);

// The index taken; null and 0 when there is none.
const RecordIndexEntry* record_index();
uint32_t record_index_count();
const wchar_t* index_name(const RecordIndexEntry& entry);
// The decoded index's size and CRC-32: which build's index it is.
size_t record_index_size();
uint32_t record_index_checksum();
