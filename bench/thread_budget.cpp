// tavril-bench-threads LEVEL CORES...: the number of compression threads that
// tavril-pack chooses by default on a machine with that many cores, and the
// peak memory it expects of them, one line per core count.
#include <cstdio>
#include <cstdlib>

#include "pack/payload/memory_budget.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavril-bench-threads LEVEL CORES...\n");
        return 2;
    }
    tavril::CompressionSettings settings;
    settings.level = std::atoi(argv[1]);
    for (int i = 2; i < argc; ++i) {
        int cores = std::atoi(argv[i]);
        int threads = tavril::default_thread_count(settings, tavril::DEFAULT_MEMORY_BUDGET, cores);
        std::printf("%d %d %llu\n", cores, threads,
                    static_cast<unsigned long long>(tavril::compression_memory(settings, threads)));
    }
    return 0;
}
