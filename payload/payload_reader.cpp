#include "payload/payload_reader.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "diagnostics/report.h"
#include "payload/payload_format.h"
#include "state/build_constants.h"

void (*payload_read_failure)(const char* message);

static ZSTD_DCtx* decoder;
// Over the payload body in the image: the compressed bytes are read in place.
static ZSTD_inBuffer input;
// Between decoder calls: size = fill, pos = read cursor.
static ZSTD_outBuffer staging;
// The last decoder call filled the whole buffer, so it may hold more output
// even once all input is consumed.
static bool output_pending;

[[noreturn]] static void fail(const char* message)
{
    if (payload_read_failure)
        payload_read_failure(message);
    fatal_error(message);
}

// The decoder and the staging buffer, made on the first read.
static void start_decoding()
{
    void* buffer = malloc(STAGING_BUFFER_SIZE);
    if (!buffer)
        fail("Error, couldn't allocate memory.");
    decoder = ZSTD_createDCtx();
    if (!decoder)
        fail("Error, couldn't allocate memory.");
    staging.dst = buffer;
    staging.size = 0;
    staging.pos = 0;
    output_pending = false;
}

void payload_open()
{
    // A payload too short to hold the header counts as a wrong header rather
    // than being read past its end.
    const unsigned char* payload = payload_address();
    uint64_t size = payload_size();
    if (size < PAYLOAD_HEADER_SIZE || payload[0] != PAYLOAD_MAGIC_0 || payload[1] != PAYLOAD_MAGIC_1 ||
        payload[2] != PAYLOAD_FLAG_ZSTD)
        fatal_error("Error, couldn't find attached data header.");

    input.src = payload + PAYLOAD_HEADER_SIZE;
    input.size = static_cast<size_t>(size - PAYLOAD_HEADER_SIZE);
    input.pos = 0;
}

void payload_read(void* destination, uint64_t count)
{
    unsigned char* to = static_cast<unsigned char*>(destination);
    bool keep = to != nullptr;
    if (!decoder)
        start_decoding();
    for (;;) {
        if (staging.pos < staging.size) {
            size_t available = staging.size - staging.pos;
            size_t k = count < available ? static_cast<size_t>(count) : available;
            if (keep) {
                memcpy(to, static_cast<const unsigned char*>(staging.dst) + staging.pos, k);
                to += k;
            }
            staging.pos += k;
            count -= k;
            if (count == 0)
                return;
            continue;
        }
        // Past the frame's end the decoder meets the padding and reports an
        // error, so a well-formed payload is never read that far.
        if (input.pos >= input.size && !output_pending)
            fail("Error, couldn't decode attached data.");
        staging.size = STAGING_BUFFER_SIZE;
        staging.pos = 0;
        size_t result = ZSTD_decompressStream(decoder, &staging, &input);
        if (ZSTD_isError(result))
            fail("Error, couldn't decode attached data.");
        output_pending = staging.pos == STAGING_BUFFER_SIZE;
        staging.size = staging.pos;
        staging.pos = 0;
    }
}

void payload_skip(uint64_t count)
{
    if (count > 0)
        payload_read(nullptr, count);
}

void payload_close()
{
    if (!decoder)
        return;
    ZSTD_freeDCtx(decoder);
    decoder = nullptr;
    free(staging.dst);
    staging.dst = nullptr;
    staging.size = 0;
    staging.pos = 0;
}
