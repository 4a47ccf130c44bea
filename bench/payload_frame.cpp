// tavril-bench-frame PAYLOAD OUT.zst OUT.stream: the payload's zstd frame as
// a file of its own, and the record stream it decodes to, for the native zstd
// command to decode and to compress in the start-up benchmark.
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "pack/files/file_io.h"
#include "pack/files/mapped_file.h"
#include "pack/payload/payload_inspect.h"
#include "payload/payload_format.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavril-bench-frame PAYLOAD OUT.zst OUT.stream\n");
        return 2;
    }
    try {
        tavril::MappedFile payload(tavril::path_from_utf8(argv[1]));
        tavril::ContainerLayout layout = tavril::check_container(payload.bytes());
        std::string_view frame = payload.bytes().substr(PAYLOAD_HEADER_SIZE, layout.frame_bytes);
        std::ofstream(argv[2], std::ios::binary).write(frame.data(), static_cast<std::streamsize>(frame.size()));

        std::ofstream stream(argv[3], std::ios::binary);
        ZSTD_DCtx* decoder = ZSTD_createDCtx();
        std::vector<char> buffer(ZSTD_DStreamOutSize());
        ZSTD_inBuffer in = {frame.data(), frame.size(), 0};
        size_t result = 1;
        while (result != 0) {
            ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
            result = ZSTD_decompressStream(decoder, &out, &in);
            if (ZSTD_isError(result))
                throw std::runtime_error(ZSTD_getErrorName(result));
            stream.write(buffer.data(), static_cast<std::streamsize>(out.pos));
        }
        ZSTD_freeDCtx(decoder);
        if (!stream)
            throw std::runtime_error(std::string(argv[3]) + ": cannot write");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavril-bench-frame: %s\n", e.what());
        return 1;
    }
    return 0;
}
