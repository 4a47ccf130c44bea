// Decode throughput of the payload reader over the linked-in payload: walks
// the records the way the unpacking step does (names a unit at a time,
// contents in 32 KiB pieces, nothing written) and prints MB/s (10^6 bytes).
// Argument: the number of runs (default 5); the best run counts.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "payload/payload_reader.h"
#include "payload/unpack.h"

static unsigned char chunk[UNPACK_CHUNK_SIZE];

// Returns the bytes of the record stream.
static uint64_t walk_records()
{
    uint64_t total = 0;
    for (;;) {
        uint16_t unit;
        bool empty_name = true;
        do {
            payload_read(&unit, 2);
            total += 2;
            if (unit != 0)
                empty_name = false;
        } while (unit != 0);
        if (empty_name)
            return total;
        uint64_t size;
        uint32_t checksum;
        payload_read(&size, 8);
        payload_read(&checksum, 4);
        total += 12 + size;
        while (size > 0) {
            uint64_t n = size < uint64_t(UNPACK_CHUNK_SIZE) ? size : uint64_t(UNPACK_CHUNK_SIZE);
            payload_read(chunk, n);
            size -= n;
        }
    }
}

int main(int argc, char** argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 0;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        payload_open();
        bytes = walk_records();
        payload_close();
        QueryPerformanceCounter(&end);
        double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        printf("run %d: %.3f s\n", i + 1, seconds);
        if (i == 0 || seconds < best)
            best = seconds;
    }
    printf("record_stream_bytes %llu\nbest_seconds %.6f\nmb_per_s %.1f\n",
           static_cast<unsigned long long>(bytes), best, double(bytes) / best / 1e6);
    return 0;
}
