#include "pack/payload/memory_budget.h"

#define ZSTD_STATIC_LINKING_ONLY  // the size estimates
#include <zstd.h>

#include <algorithm>

namespace tavril {

uint64_t compression_memory(const CompressionSettings& settings, int threads)
{
    // What zstd's multithreaded compressor holds at its peak:
    // - per worker, a context with the match finder's tables for the level,
    //   and a job's input and its compressed output;
    // - shared, the round buffer of input that the jobs read from and that
    //   the next jobs overlap with: with long-distance matching it spans the
    //   whole window, plus the sections in flight;
    // - with long-distance matching, its hash table on the main thread.
    ZSTD_CCtx_params* params = ZSTD_createCCtxParams();
    ZSTD_CCtxParams_init(params, settings.level);
    ZSTD_CCtxParams_setParameter(params, ZSTD_c_windowLog, settings.window_log);
    size_t worker_context = ZSTD_estimateCCtxSize_usingCCtxParams(params);
    ZSTD_freeCCtxParams(params);

    const uint64_t job = static_cast<uint64_t>(settings.job_size);
    const uint64_t window = uint64_t(1) << settings.window_log;
    const uint64_t per_worker = worker_context + job + ZSTD_compressBound(job);
    uint64_t sections = job * static_cast<uint64_t>(threads);
    uint64_t round_buffer = (settings.long_distance_matching ? std::max(window, sections) : sections) + 3 * job;
    uint64_t ldm_table = settings.long_distance_matching ? window / 8 : 0;
    return round_buffer + ldm_table + per_worker * static_cast<uint64_t>(threads);
}

int default_thread_count(const CompressionSettings& settings, uint64_t budget, int cores)
{
    int threads = 1;
    while (threads < cores && compression_memory(settings, threads + 1) <= budget)
        ++threads;
    return threads;
}

}  // namespace tavril
