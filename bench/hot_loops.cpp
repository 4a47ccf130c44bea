// tavril-hot-loops MODE ARGS: the launcher's hot loops built natively, so
// that a profiler sees into them (under wine it sees only wine):
//   decode FRAME        decode the frame through a 128 KiB buffer, as the
//                       launcher's reader does, and throw the output away
//   crc DIR             the CRC-32 of every file below DIR, read in 64 KiB
//                       pieces, as the launcher checks present files
//   write FRAME DIR     decode the record stream and write each record's file
//                       below DIR with its CRC-32, as a first run does
// The decoder is zstd's, built here as the launcher's is: without assembly.
// Prints the seconds taken.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<char> read_all(const char* path)
{
    std::vector<char> bytes(fs::file_size(path));
    FILE* f = std::fopen(path, "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(path);
        std::exit(1);
    }
    std::fclose(f);
    return bytes;
}

// The record stream, pulled through the decoder in the launcher's steps.
class Stream {
public:
    explicit Stream(const std::vector<char>& frame) : in_{frame.data(), frame.size(), 0}, staging_(131072) {}
    ~Stream() { ZSTD_freeDCtx(dctx_); }

    bool read(void* to, size_t n)
    {
        char* out = static_cast<char*>(to);
        while (n > 0) {
            if (pos_ == fill_) {
                ZSTD_outBuffer o = {staging_.data(), staging_.size(), 0};
                size_t r = ZSTD_decompressStream(dctx_, &o, &in_);
                if (ZSTD_isError(r) || (o.pos == 0 && in_.pos == in_.size))
                    return false;
                fill_ = o.pos;
                pos_ = 0;
            }
            size_t k = std::min(n, fill_ - pos_);
            if (out) {
                std::memcpy(out, staging_.data() + pos_, k);
                out += k;
            }
            pos_ += k;
            n -= k;
        }
        return true;
    }

private:
    ZSTD_DCtx* dctx_ = ZSTD_createDCtx();
    ZSTD_inBuffer in_;
    std::vector<char> staging_;
    size_t pos_ = 0, fill_ = 0;
};

uint64_t decode(const char* frame_path)
{
    std::vector<char> frame = read_all(frame_path);
    Stream stream(frame);
    uint64_t total = 0;
    while (stream.read(nullptr, 131072))
        total += 131072;
    return total;
}

uint64_t crc_tree(const char* dir)
{
    std::vector<unsigned char> piece(65536);
    uint64_t total = 0;
    uLong all = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        int fd = open(entry.path().c_str(), O_RDONLY);
        uLong crc = crc32_z(0, nullptr, 0);
        for (ssize_t got; (got = ::read(fd, piece.data(), piece.size())) > 0;) {
            crc = crc32_z(crc, piece.data(), static_cast<z_size_t>(got));
            total += static_cast<uint64_t>(got);
        }
        close(fd);
        all ^= crc;
    }
    return total + (all & 1);
}

uint64_t write_tree(const char* frame_path, const char* dir)
{
    std::vector<char> frame = read_all(frame_path);
    Stream stream(frame);
    std::vector<unsigned char> piece(131072);
    uint64_t total = 0;
    for (;;) {
        std::u16string name;
        for (char16_t unit; stream.read(&unit, 2) && unit != 0;)
            name += unit;
        if (name.empty())
            return total;
        uint64_t size = 0;
        uint32_t checksum = 0;
        stream.read(&size, 8);
        stream.read(&checksum, 4);
        std::string path = dir;
        for (char16_t c : name)
            path += c == u'\\' ? '/' : static_cast<char>(c < 0x80 ? c : '_');
        fs::create_directories(fs::path(path).parent_path());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        uLong crc = crc32_z(0, nullptr, 0);
        for (uint64_t left = size; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            stream.read(piece.data(), n);
            crc = crc32_z(crc, piece.data(), n);
            if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n))
                std::perror(path.c_str());
            left -= n;
        }
        close(fd);
        if (static_cast<uint32_t>(crc) != checksum)
            std::fprintf(stderr, "%s: checksum differs\n", path.c_str());
        total += size;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    auto start = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
        bytes = decode(argv[2]);
    else if (argc == 3 && std::strcmp(argv[1], "crc") == 0)
        bytes = crc_tree(argv[2]);
    else if (argc == 4 && std::strcmp(argv[1], "write") == 0)
        bytes = write_tree(argv[2], argv[3]);
    else {
        std::fprintf(stderr, "usage: tavril-hot-loops decode FRAME | crc DIR | write FRAME DIR\n");
        return 2;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.3f bytes %llu\n", seconds, static_cast<unsigned long long>(bytes));
    return 0;
}
