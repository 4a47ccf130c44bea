// How many compression threads fit in the memory tavril-pack allows itself.
#pragma once

#include <cstdint>

#include "pack/payload/payload_writer.h"

namespace tavril {

// The default budget: the compressor's peak stays within it on any machine.
constexpr uint64_t DEFAULT_MEMORY_BUDGET = uint64_t(1) << 30;

// The compressor's peak memory with these settings and this many workers.
uint64_t compression_memory(const CompressionSettings& settings, int threads);

// The most workers whose peak stays within budget, at most one per core and
// at least one.
int default_thread_count(const CompressionSettings& settings, uint64_t budget, int cores);

}  // namespace tavril
