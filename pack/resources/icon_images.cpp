#include "pack/resources/icon_images.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "pack/base/little_endian.h"
#include "pack/image/resource_section.h"

namespace tavril {

namespace {

constexpr std::size_t kIconDirSize = 6;
// The two entry forms agree in their first 12 bytes. The file then has a 4-byte offset (12 + 4 =
// 16), the resource a 2-byte id (12 + 2 = 14).
constexpr std::size_t kIconEntrySize = 16;   // in the file: ends with the image's offset
constexpr std::size_t kGroupEntrySize = 14;  // in the resource: ends with the image's id

const std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
constexpr uint32_t LARGEST_ICON = 256;
constexpr uint32_t IHDR_SIZE = 13;

// Checks no bounds: the caller must know that 4 bytes exist from at on. The cast to unsigned char
// keeps bytes from 0x80 up from sign-extending over the higher ones. The bytes 00 00 01 00 give
// 256.
uint32_t read_be32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Bits per pixel of a valid colour type and bit depth; 0 for a combination
// the format does not allow.
uint32_t bits_per_pixel(unsigned colour_type, unsigned depth)
{
    auto allowed = [&](std::initializer_list<unsigned> depths) {
        return std::find(depths.begin(), depths.end(), depth) != depths.end();
    };
    // Samples per pixel times depth: RGBA at depth 8 gives 4 * 8 = 32. A palette image at depth 16
    // gives 0, which checked_png refuses as an invalid IHDR.
    switch (colour_type) {
    case 0: return allowed({1, 2, 4, 8, 16}) ? depth : 0;       // grey
    case 2: return allowed({8, 16}) ? 3 * depth : 0;            // RGB
    case 3: return allowed({1, 2, 4, 8}) ? depth : 0;           // palette
    case 4: return allowed({8, 16}) ? 2 * depth : 0;            // grey and alpha
    case 6: return allowed({8, 16}) ? 4 * depth : 0;            // RGBA
    default: return 0;
    }
}

// Whether the image data inflates whole: to the exact size of the rows of a
// non-interlaced image, or at least to the end of its stream for an
// interlaced one.
bool image_data_inflates(const std::string& data, uint32_t width, uint32_t height, uint32_t bits, bool interlaced)
{
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 1 + (10 + 7) / 8 = 3 bytes. Widening
    // width first keeps the product from wrapping at 32 bits.
    uint64_t row = 1 + (uint64_t(width) * bits + 7) / 8;   // the filter byte, then the pixels
    uint64_t expected = row * height;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    uint64_t produced = 0;
    int status = Z_OK;
    unsigned char out[16384];
    // The output is counted and then overwritten, so memory use stays at one 16 KiB buffer however
    // large the image is.
    while (status == Z_OK) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
        // zlib's Z_BUF_ERROR means no progress was possible, not that the data is bad. With input
        // left the loop goes on; with none left the stream was cut short, and the status fails the
        // test below.
        if (status == Z_BUF_ERROR && z.avail_in > 0)
            status = Z_OK;
    }
    inflateEnd(&z);
    // An interlaced image is stored as several smaller passes with filter bytes of their own, so
    // expected does not apply to it.
    return status == Z_STREAM_END && (interlaced || produced == expected);
}

}  // namespace

bool is_png(std::string_view bytes)
{
    // substr clamps to what is there, so input shorter than 8 bytes compares unequal instead of
    // throwing.
    return bytes.substr(0, SIGNATURE.size()) == SIGNATURE;
}

PngImage checked_png(const std::string& png, const std::string& what)
{
    auto refuse = [&](const std::string& why) { return std::runtime_error(what + ": " + why); };
    if (!is_png(png))
        throw refuse("not a PNG file");
    std::string_view bytes(png);
    uint32_t width = 0, height = 0, bits = 0;
    bool interlaced = false;
    std::string image_data;
    // Each turn handles one chunk: 4 bytes length, 4 type, the data, 4 CRC, hence the 12. The loop
    // is left by a throw or by the break at IEND. at never passes the end, so bytes.size() - at
    // cannot wrap.
    for (size_t at = SIGNATURE.size();;) {
        if (bytes.size() - at < 12)
            throw refuse("not a whole PNG file (it ends before its IEND chunk)");
        uint32_t length = read_be32(bytes, at);
        std::string type(bytes.substr(at + 4, 4));
        // The 12 is subtracted from the remainder, which the check above has shown to be large
        // enough, rather than added to a length the file chooses.
        if (length > bytes.size() - at - 12)
            throw refuse("not a whole PNG file (chunk " + type + " runs past its end)");
        const unsigned char* typed = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
        // The CRC covers type and data but not the length field, so it starts 4 bytes into the
        // chunk. It is checked before the type is acted on, so a chunk with an altered type counts
        // as damaged.
        if (static_cast<uint32_t>(crc32_z(0, typed, 4 + length)) != read_be32(bytes, at + 8 + length))
            throw refuse("a damaged PNG file (the CRC of chunk " + type + " does not match)");
        std::string_view data = bytes.substr(at + 8, length);
        bool first = at == SIGNATURE.size();
        at += 12 + length;
        // One comparison catches both faults: a first chunk that is not IHDR, and an IHDR that is
        // not first. first must be taken before at moves on.
        if (first != (type == "IHDR"))
            throw refuse("not a sound PNG file (IHDR must come first, once)");
        if (type == "IHDR") {
            if (length != IHDR_SIZE)
                throw refuse("not a sound PNG file (IHDR is " + std::to_string(length) + " bytes)");
            width = read_be32(data, 0);
            height = read_be32(data, 4);
            bits = bits_per_pixel(static_cast<unsigned char>(data[9]), static_cast<unsigned char>(data[8]));
            // The length check above guarantees data[0] to data[12]. Bytes 10 and 11 are the
            // compression and filter methods, for which PNG defines 0 alone; byte 12 is 0 for
            // plain or 1 for interlaced rows.
            if (width == 0 || height == 0 || bits == 0 || data[10] != 0 || data[11] != 0 ||
                static_cast<unsigned char>(data[12]) > 1)
                throw refuse("not a sound PNG file (its IHDR is not valid)");
            interlaced = data[12] == 1;
        } else if (type == "IDAT") {
            // IDAT chunks are slices of one zlib stream, so they are joined before inflating.
            // Types not named here are passed over once their CRC has matched.
            image_data.append(data);
        } else if (type == "IEND") {
            if (image_data.empty())
                throw refuse("not a sound PNG file (no image data)");
            if (!image_data_inflates(image_data, width, height, bits, interlaced))
                throw refuse("a damaged PNG file (its image data does not inflate to its rows)");
            // at already points behind IEND, so in a whole file it equals the size.
            if (at != bytes.size())
                throw refuse("not a sound PNG file (bytes follow its IEND chunk)");
            break;
        }
    }
    return PngImage{width, height, bits};
}

IconResources png_icon_resources(const std::string& png, const std::string& what)
{
    auto [width, height, bits] = checked_png(png, what);
    // The limit stands here and not in checked_png, which the splash image goes through as well.
    if (width > LARGEST_ICON || height > LARGEST_ICON)
        throw std::runtime_error(what + ": a PNG of " + std::to_string(width) + "x" + std::to_string(height) +
                                 " pixels; an icon is at most 256x256");
    IconResources icon;
    icon.images.push_back(png);
    // From here on the order of the writes is the format: 6 bytes of header and one 14-byte entry,
    // 20 bytes in all.
    put16(icon.group, 0);    // reserved
    put16(icon.group, 1);    // an icon
    put16(icon.group, 1);    // one image
    // 256 is written as 0, as in every icon directory.
    icon.group += static_cast<char>(width == LARGEST_ICON ? 0 : width);
    icon.group += static_cast<char>(height == LARGEST_ICON ? 0 : height);
    icon.group += '\0';      // no palette count
    icon.group += '\0';
    put16(icon.group, 1);    // planes
    // A PNG with 16-bit RGBA samples has 64 bits per pixel; the entry then says 32.
    put16(icon.group, std::min<uint32_t>(bits, 32));
    put32(icon.group, static_cast<uint32_t>(png.size()));
    put16(icon.group, 1);    // RT_ICON 1
    return icon;
}

std::optional<IconResources> executable_icon(std::string_view file, const std::string& what)
{
    std::vector<ImageResource> groups = image_resources(file, RESOURCE_GROUP_ICON);
    if (groups.empty())
        return std::nullopt;
    const std::string& group = groups.front().data;
    auto refuse = [&](const std::string& why) {
        return std::runtime_error(what + ": its icon " + why + " (--icon gives the launcher another)");
    };
    if (group.size() < kIconDirSize || read_le(group, 2, 2) != 1)
        throw refuse("group is not an icon directory");
    std::size_t count = read_le(group, 4, 2);
    if (count == 0 || group.size() < kIconDirSize + count * kGroupEntrySize)
        throw refuse("group is cut short");
    std::vector<ImageResource> images = image_resources(file, RESOURCE_ICON);
    IconResources out;
    out.group = group.substr(0, kIconDirSize);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = kIconDirSize + i * kGroupEntrySize;
        uint16_t id = static_cast<uint16_t>(read_le(group, entry + kGroupEntrySize - 2, 2));
        auto image = std::find_if(images.begin(), images.end(), [&](const ImageResource& r) { return r.id == id; });
        if (image == images.end())
            throw refuse("group names image " + std::to_string(id) + ", which the file lacks");
        out.images.push_back(image->data);
        out.group.append(group, entry, kGroupEntrySize - 2);
        put16(out.group, static_cast<uint32_t>(i + 1));
    }
    return out;
}

IconResources icon_resources(const std::string& ico, const std::string& what)
{
    auto refuse = [&](const std::string& why) { return std::runtime_error(what + ": not an icon file (" + why + ")"); };
    // The size test comes first so that the two reads stay inside the file. A cursor file, whose
    // type is 2, is refused here too.
    if (ico.size() < kIconDirSize || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1)
        throw std::runtime_error(what + ": neither an icon file (.ico) nor a PNG image");
    std::size_t count = read_le(ico, 4, 2);
    if (count == 0)
        throw refuse("no images");
    // Proves the whole directory present once, so the loop reads entries without further checks.
    // count comes from 2 bytes, so the product stays below 1 MiB.
    if (ico.size() < kIconDirSize + count * kIconEntrySize)
        throw refuse("directory cut short");

    IconResources out;
    put16(out.group, 0);
    put16(out.group, 1);
    put16(out.group, static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = kIconDirSize + i * kIconEntrySize;
        uint64_t size = read_le(ico, entry + 8, 4);
        uint64_t offset = read_le(ico, entry + 12, 4);
        // Both values come from 4-byte fields and are added in 64 bits, so the sum cannot wrap
        // past the check.
        if (size == 0 || offset + size > ico.size())
            throw refuse("image " + std::to_string(i + 1) + " lies outside the file");
        out.images.push_back(ico.substr(offset, size));
        // Width, height, colours, reserved, planes, bits and size as they are.
        out.group.append(ico, entry, kGroupEntrySize - 2);
        // The id takes the place of the file offset and must match the image's position in images:
        // images[0] is id 1.
        put16(out.group, static_cast<uint32_t>(i + 1));
    }
    return out;
}

}  // namespace tavril
