#include "pack/image/pe_imports.h"

#include <algorithm>
#include <stdexcept>

#include "pack/base/little_endian.h"

namespace tavril {

namespace {

// Windows takes module names of at most MAX_PATH characters; a longer run
// without its terminator is damage, and reading stops there.
constexpr size_t MAX_DLL_NAME = 512;
// No real program imports from this many DLLs; a table that goes on is
// damage, and a launcher from anyone must not keep the tool at it.
constexpr size_t MAX_TABLE_ENTRIES = 10000;
// The headers of every real image lie within its first 64 KiB.
constexpr size_t HEAD_BYTES = 64 << 10;
// What the collector keeps of one file's sections.
constexpr uint64_t MAX_KEPT_BYTES = 64 << 20;

enum : uint32_t {
    IMPORT_DESCRIPTOR_SIZE = 20,
    DELAY_DESCRIPTOR_SIZE = 32,
    DELAY_ATTRIBUTE_RVA = 1,   // the descriptor holds image-relative addresses, not addresses
};

class Pieces {
public:
    explicit Pieces(const std::vector<FilePiece>& pieces) : pieces_(pieces) {}

    // The size bytes at offset, from the one piece that holds them all.
    std::string_view at(uint64_t offset, uint64_t size, const char* what) const
    {
        for (const FilePiece& p : pieces_) {
            if (offset >= p.offset && offset - p.offset <= p.bytes.size() &&
                size <= p.bytes.size() - (offset - p.offset))
                return p.bytes.substr(offset - p.offset, size);
        }
        throw std::runtime_error(std::string("its ") + what + " lies outside the file");
    }

    uint32_t u32(uint64_t offset, const char* what) const
    {
        return static_cast<uint32_t>(read_le(at(offset, 4, what), 0, 4));
    }

    std::string name(uint64_t offset, const char* what) const
    {
        for (const FilePiece& p : pieces_) {
            if (offset < p.offset || offset - p.offset >= p.bytes.size())
                continue;
            std::string_view rest = p.bytes.substr(offset - p.offset, MAX_DLL_NAME + 1);
            size_t end = rest.find('\0');
            if (end == std::string_view::npos)
                break;
            if (end == 0)
                throw std::runtime_error(std::string("its ") + what + " names a DLL with an empty name");
            return std::string(rest.substr(0, end));
        }
        throw std::runtime_error(std::string("its ") + what + " names a DLL whose name does not end in the file");
    }

private:
    const std::vector<FilePiece>& pieces_;
};

}  // namespace

PeImports read_pe_imports(const PeImage& image, const std::vector<FilePiece>& pieces)
{
    Pieces bytes(pieces);
    PeImports imports;
    if (image.imports.rva != 0) {
        uint64_t at = pe_file_offset(image, image.imports.rva);
        for (size_t n = 0;; ++n, at += IMPORT_DESCRIPTOR_SIZE) {
            uint32_t name = bytes.u32(at + 12, "import table");
            // The loader's end of the table: no name and no address table.
            if (name == 0 && bytes.u32(at + 16, "import table") == 0)
                break;
            if (n == MAX_TABLE_ENTRIES)
                throw std::runtime_error("its import table holds more than " + std::to_string(MAX_TABLE_ENTRIES) +
                                         " entries");
            imports.dlls.push_back(bytes.name(pe_file_offset(image, name), "import table"));
        }
    }
    if (image.delay_imports.rva != 0) {
        uint64_t at = pe_file_offset(image, image.delay_imports.rva);
        for (size_t n = 0;; ++n, at += DELAY_DESCRIPTOR_SIZE) {
            uint32_t attributes = bytes.u32(at, "delay-import table");
            uint32_t name = bytes.u32(at + 4, "delay-import table");
            if (name == 0)
                break;
            if (n == MAX_TABLE_ENTRIES)
                throw std::runtime_error("its delay-import table holds more than " +
                                         std::to_string(MAX_TABLE_ENTRIES) + " entries");
            // The oldest linkers wrote addresses, of a 32-bit image only.
            uint64_t rva = name;
            if (!(attributes & DELAY_ATTRIBUTE_RVA)) {
                if (name < image.image_base)
                    throw std::runtime_error("its delay-import table names a DLL below the image");
                rva = name - image.image_base;
            }
            if (rva > UINT32_MAX)
                throw std::runtime_error("its delay-import table names a DLL beyond the image");
            imports.delayed.push_back(
                bytes.name(pe_file_offset(image, static_cast<uint32_t>(rva)), "delay-import table"));
        }
    }
    return imports;
}

void PeImportCollector::add(std::string_view piece)
{
    if (!headers_read_) {
        head_.append(piece);
        seen_ += piece.size();
        if (head_.size() >= HEAD_BYTES)
            read_headers();
        return;
    }
    if (image_)
        keep(seen_, piece);
    seen_ += piece.size();
}

void PeImportCollector::keep(uint64_t offset, std::string_view piece)
{
    for (Range& r : ranges_) {
        uint64_t from = std::max(offset, r.offset), to = std::min(offset + piece.size(), r.offset + r.size);
        if (from < to)
            r.bytes.append(piece.substr(from - offset, to - from));
    }
}

void PeImportCollector::read_headers()
{
    headers_read_ = true;
    try {
        image_ = read_pe_headers(head_);
    } catch (const std::runtime_error&) {
        head_ = std::string();
        return;
    }
    uint64_t kept = 0;
    for (const PeSection& s : image_->sections) {
        bool holds_table = false;
        for (const PeDirectory* d : {&image_->imports, &image_->delay_imports}) {
            if (d->rva != 0 && d->rva >= s.virtual_address &&
                d->rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
                holds_table = true;
        }
        if (!holds_table || s.raw_size == 0)
            continue;
        kept += s.raw_size;
        if (kept > MAX_KEPT_BYTES) {
            image_.reset();
            ranges_.clear();
            return;
        }
        ranges_.push_back({s.raw_offset, s.raw_size, std::string()});
    }
    keep(0, head_);
}

std::optional<PeImports> PeImportCollector::finish()
{
    if (!headers_read_)
        read_headers();
    if (!image_)
        return std::nullopt;
    std::vector<FilePiece> pieces = {{0, head_}};
    for (const Range& r : ranges_)
        pieces.push_back({r.offset, r.bytes});
    try {
        return read_pe_imports(*image_, pieces);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

}  // namespace tavril
