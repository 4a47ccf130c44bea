// tavril-bench-payload OUT_PREFIX ROOT...: packs every regular file below the
// roots (in sorted order, symbolic links skipped) into OUT_PREFIX.payload,
// with the bare zstd frame in OUT_PREFIX.zst for the native decoder, and
// prints the sizes. Compression settings are tavril-pack's defaults.
#include "pack/payload_writer.h"
#include "pack/text_encoding.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using namespace tavril;

namespace {

// Root i's files go below "r<i>\" so that equal names under two roots stay
// two records.
std::vector<PayloadEntry> collect(const std::vector<fs::path>& roots)
{
    std::vector<PayloadEntry> entries;
    for (size_t i = 0; i < roots.size(); ++i) {
        std::vector<fs::path> files;
        // symlink_status looks at the root itself without following a link, so a root that is a
        // plain file is packed on its own.
        if (fs::is_regular_file(fs::symlink_status(roots[i]))) {
            files.push_back(roots[i]);
        } else {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(roots[i]))
                if (e.is_regular_file() && !e.is_symlink())
                    files.push_back(e.path());
        }
        // Directory iteration has no specified order; sorting keeps the record order, and with it
        // the compressed result, repeatable for the same tree.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            // A file root relative to itself would be just ".", so it takes its bare file name
            // instead.
            fs::path relative = fs::is_regular_file(fs::symlink_status(roots[i]))
                                    ? file.filename()
                                    : file.lexically_relative(roots[i]);
            // For the second root (i = 1), a file sub/a.txt becomes r1/sub/a.txt here and
            // r1\sub\a.txt after the replacement below.
            std::string name = "r" + std::to_string(i) + "/" + relative.generic_string();
            std::replace(name.begin(), name.end(), '/', '\\');
            std::optional<std::u16string> wide = utf8_to_utf16(name);
            // The limit counts UTF-16 units and includes the "r<i>\" prefix; longer or
            // unconvertible names are left out without a message.
            if (!wide || wide->size() > 1023)
                continue;  // not a name this benchmark needs
            entries.push_back({*wide, file});
        }
    }
    return entries;
}

void copy_range(const fs::path& from, uint64_t offset, uint64_t count, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<char> buffer(1 << 20);
    // A short last read sets the fail state but gcount still tells what arrived, so those bytes
    // are written before the loop ends; a source that ends early leaves count above zero and
    // throws below.
    while (count > 0 && in) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        out.write(buffer.data(), in.gcount());
        count -= static_cast<uint64_t>(in.gcount());
    }
    if (count != 0 || !out)
        throw std::runtime_error("cannot copy the frame to " + to.string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavril-bench-payload OUT_PREFIX ROOT...\n");
        return 2;
    }
    try {
        std::vector<fs::path> roots(argv + 2, argv + argc);
        std::vector<PayloadEntry> entries = collect(roots);
        fs::path payload = std::string(argv[1]) + ".payload";
        fs::path frame = std::string(argv[1]) + ".zst";
        PayloadSummary summary;
        {
            // The inner scope closes the payload, flushing its last bytes, before copy_range opens
            // it for reading.
            std::ofstream out(payload, std::ios::binary | std::ios::trunc);
            int last_percent = -1;
            summary = write_payload(out, entries, CompressionSettings(), [&](uint64_t done, uint64_t total) {
                int percent = total ? static_cast<int>(done * 100 / total) : 100;
                // Prints once per new tens step: 9 to 23 prints 23%, then 29 prints nothing. As -1
                // / 10 is 0, values below 10 stay silent.
                if (percent / 10 != last_percent / 10)
                    std::fprintf(stderr, "  %d%%\n", percent);
                last_percent = percent;
            });
        }
        // The frame starts behind the payload's three header bytes, and frame_bytes stops the copy
        // before whatever follows it.
        copy_range(payload, 3, summary.frame_bytes, frame);
        std::printf("records %llu\nrecord_stream_bytes %llu\nframe_bytes %llu\n",
                    static_cast<unsigned long long>(summary.records),
                    static_cast<unsigned long long>(summary.record_stream_bytes),
                    static_cast<unsigned long long>(summary.frame_bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavril-bench-payload: %s\n", e.what());
        return 1;
    }
    return 0;
}
