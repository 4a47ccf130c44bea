/*
 * Prints a launcher's records as a table with a line of totals, and turns checksum mismatches into
 * the exit status. The payload is found and its container checked before the first row;
 * read_records then calls back once for each record it reads. A read error is thrown again with
 * the launcher's path in front, while a mismatch only marks its row and is counted until the end.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "pack/file_io.h"
#include "pack/mapped_file.h"
#include "pack/pack_command.h"
#include "pack/payload_inspect.h"
#include "pack/progress_line.h"
#include "pack/record_names.h"
#include "pack/text_encoding.h"

namespace tavril {

int list_launcher(const std::string& launcher)
{
    const std::filesystem::path path = path_from_utf8(launcher);
    MappedFile file(path);
    // A string_view owns nothing, so file has to outlive the call to read_records below.
    std::string_view payload;
    ContainerLayout layout;
    try {
        payload = find_payload(file.bytes());
        layout = check_container(payload);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown(path) + ": " + e.what());
    }
    uint64_t mismatches = 0;
    std::printf("%12s  %-8s  %s\n", "SIZE", "CRC-32", "NAME");
    RecordStreamSummary summary;
    try {
        summary = read_records(payload, [&](const RecordInfo& r) {
            std::printf("%12llu  %08x  %s", static_cast<unsigned long long>(r.size), r.stored_crc,
                        display_name(utf16_to_utf8(r.name)).c_str());
            // Not thrown, so that the records after a damaged one are still listed.
            if (r.stored_crc != r.content_crc) {
                std::printf("  (CRC-32 MISMATCH: the content's is %08x)", r.content_crc);
                ++mismatches;
            }
            std::printf("\n");
        });
    } catch (const std::runtime_error& e) {
        // The rows printed so far go out before the exception leaves, showing how far the reading
        // came.
        std::fflush(stdout);
        throw std::runtime_error(shown(path) + ": " + e.what());
    }
    std::printf("%llu records, %llu bytes of content, record stream %llu bytes; "
                "frame %llu bytes (window %s), payload %llu bytes\n",
                static_cast<unsigned long long>(summary.records),
                static_cast<unsigned long long>(summary.content_bytes),
                static_cast<unsigned long long>(summary.stream_bytes),
                static_cast<unsigned long long>(layout.frame_bytes), format_bytes(layout.window_bytes).c_str(),
                static_cast<unsigned long long>(layout.total()));
    // A listing lost on a full disk or a closed pipe is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("standard output: cannot write the listing: ") + std::strerror(errno));
    // The listing is already flushed, so this line on stderr comes after it.
    if (mismatches > 0) {
        std::fprintf(stderr, "tavril-pack: error: %s: %llu record(s) do not match their CRC-32\n", shown(path).c_str(),
                     static_cast<unsigned long long>(mismatches));
        return 1;
    }
    return 0;
}

}  // namespace tavril
