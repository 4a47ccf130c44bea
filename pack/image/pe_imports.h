// The DLLs a Windows image imports: those the loader finds before the
// program starts (the import table), and those it loads on the first call
// into them (the delay-import table).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/image/pe_image.h"

namespace tavril {

struct PeImports {
    std::vector<std::string> dlls;      // the import table's, in its order
    std::vector<std::string> delayed;   // the delay-import table's, in its order
};

// Bytes of a file at their offset in it: a file read in part is the pieces
// read, a whole one a single piece at 0.
struct FilePiece {
    uint64_t offset = 0;
    std::string_view bytes;
};

// Both tables of image, read from pieces of its file. Throws
// std::runtime_error for a table that is damaged or lies outside the pieces.
PeImports read_pe_imports(const PeImage& image, const std::vector<FilePiece>& pieces);
inline PeImports read_pe_imports(std::string_view file, const PeImage& image)
{
    return read_pe_imports(image, {{0, file}});
}

// A file's imports read while its content streams by, in order, keeping only
// its headers and the sections that hold the two tables (within a bound: a
// launcher from anyone may carry a section of any size).
class PeImportCollector {
public:
    void add(std::string_view piece);
    // The imports of the file seen; none when it is no PE image or its tables
    // cannot be read.
    std::optional<PeImports> finish();

private:
    struct Range {
        uint64_t offset = 0, size = 0;
        std::string bytes;
    };
    void read_headers();
    void keep(uint64_t offset, std::string_view piece);

    std::string head_;
    uint64_t seen_ = 0;
    bool headers_read_ = false;
    std::optional<PeImage> image_;   // none: no PE image, or one past the bound
    std::vector<Range> ranges_;
};

}  // namespace tavril
