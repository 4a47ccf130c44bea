#include "pack/image/version_info.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "pack/base/little_endian.h"
#include "pack/base/text_encoding.h"
#include "pack/image/resource_section.h"

namespace tavril {

namespace {

constexpr uint32_t FIXED_INFO_SIGNATURE = 0xFEEF04BD;

std::runtime_error damaged(const std::string& what)
{
    return std::runtime_error("damaged version information: " + what);
}

bool fits(std::string_view bytes, uint64_t offset, uint64_t size)
{
    // Subtracts instead of adding offset and size, so that huge values cannot wrap around. For 12
    // bytes, offset 10 and size 4, only 2 bytes remain and the answer is false.
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

uint32_t u32(std::string_view bytes, uint64_t offset, const char* what)
{
    if (!fits(bytes, offset, 4))
        throw damaged(std::string("it ends inside its ") + what);
    return static_cast<uint32_t>(read_le(bytes, offset, 4));
}

uint16_t u16(std::string_view bytes, uint64_t offset, const char* what)
{
    if (!fits(bytes, offset, 2))
        throw damaged(std::string("it ends inside its ") + what);
    return static_cast<uint16_t>(read_le(bytes, offset, 2));
}

// One block of the resource's tree: a key, a value and the blocks inside it,
// each aligned on 4 bytes from the resource's start.
struct Block {
    std::u16string key;
    uint16_t value_length = 0;   // bytes for binary values, often characters for text
    uint64_t value = 0;          // offset of the value
    uint64_t children = 0;       // offset of the first child
    uint64_t end = 0;
};

uint64_t align4(uint64_t offset)
{
    // 13 becomes 16, and 16 stays.
    return (offset + 3) & ~uint64_t{3};
}

// Reads UTF-16 text up to a zero character or to end, whichever comes first. An offset at or past
// end gives an empty text. When after is given, it receives the offset behind the terminator, or
// end if there was none. The caller must keep end within bytes, since nothing here checks it.
std::u16string text_at(std::string_view bytes, uint64_t offset, uint64_t end, uint64_t* after)
{
    std::u16string text;
    while (offset + 2 <= end) {
        char16_t c = static_cast<char16_t>(read_le(bytes, offset, 2));
        offset += 2;
        if (c == 0) {
            if (after)
                *after = offset;
            return text;
        }
        text += c;
    }
    if (after)
        *after = end;
    return text;
}

// Decodes the block at offset, whose header is three 16-bit fields: length, value length and type.
// The length covers the header, so less than 6 is refused, and the block must end within limit,
// which is its parent's end. The value and children offsets may still land past the block's end
// after alignment; text_at and children_of then find nothing.
Block block_at(std::string_view bytes, uint64_t offset, uint64_t limit)
{
    Block b;
    uint16_t length = u16(bytes, offset, "block length");
    if (length < 6 || offset + length > limit)
        throw damaged("a block's length leaves its parent");
    b.end = offset + length;
    b.value_length = u16(bytes, offset + 2, "block header");
    uint64_t after_key = 0;
    b.key = text_at(bytes, offset + 6, b.end, &after_key);
    b.value = align4(after_key);
    b.children = b.value_length ? align4(b.value + b.value_length) : b.value;
    if (u16(bytes, offset + 4, "block header") == 1)
        // A text value counted in characters rather than bytes.
        b.children = b.value;
    return b;
}

// The blocks inside parent, in file order. The loop advances because block_at refuses lengths
// under 6, so a zero length throws instead of repeating forever. Fewer than 6 bytes left over at
// the end are taken as padding.
std::vector<Block> children_of(std::string_view bytes, const Block& parent)
{
    std::vector<Block> blocks;
    for (uint64_t at = align4(parent.children); at + 6 <= parent.end;) {
        Block b = block_at(bytes, at, parent.end);
        blocks.push_back(b);
        at = align4(b.end);
    }
    return blocks;
}

std::u16string trimmed(std::u16string text)
{
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    return text.substr(first);
}

}  // namespace

ExecutableVersion parse_version_resource(std::string_view resource)
{
    ExecutableVersion version;
    Block root = block_at(resource, 0, resource.size());
    if (ascii_lower(root.key) != u"vs_version_info")
        throw damaged("its root is not VS_VERSION_INFO");
    if (root.value_length >= 52 && u32(resource, root.value, "fixed information") == FIXED_INFO_SIGNATURE) {
        uint32_t ms = u32(resource, root.value + 8, "fixed information");
        uint32_t ls = u32(resource, root.value + 12, "fixed information");
        version.file_version = std::array<uint16_t, 4>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                                       static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
    }

    std::vector<Block> tables;
    std::u16string translation;   // the first language and code page, as a table's key
    for (const Block& part : children_of(resource, root)) {
        if (ascii_lower(part.key) == u"stringfileinfo") {
            for (const Block& table : children_of(resource, part))
                tables.push_back(table);
        } else if (ascii_lower(part.key) == u"varfileinfo") {
            for (const Block& var : children_of(resource, part)) {
                if (ascii_lower(var.key) == u"translation" && var.value_length >= 4 && translation.empty()) {
                    char key[9];
                    std::snprintf(key, sizeof key, "%04x%04x", u16(resource, var.value, "translation"),
                                  u16(resource, var.value + 2, "translation"));
                    translation.assign(key, key + 8);
                }
            }
        }
    }
    if (tables.empty())
        return version;
    // The table of the language the file names first, as Windows' own
    // property pages show it; else the first one.
    const Block* chosen = &tables.front();
    for (const Block& table : tables) {
        if (!translation.empty() && ascii_lower(table.key) == translation) {
            chosen = &table;
            break;
        }
    }
    for (const Block& entry : children_of(resource, *chosen)) {
        std::u16string raw = text_at(resource, entry.value, entry.end, nullptr);
        version.strings.emplace_back(entry.key, raw);
        std::u16string value = trimmed(raw);
        // Keys compare as the system's own lookup compares them, without
        // regard to case.
        std::u16string key = ascii_lower(entry.key);
        if (key == u"companyname")
            version.company = value;
        else if (key == u"productname")
            version.product = value;
        else if (key == u"productversion")
            version.product_version = value;
    }
    return version;
}

std::optional<ExecutableVersion> read_executable_version(std::string_view file)
{
    // The first version resource, as the system's own version functions
    // take it.
    std::vector<ImageResource> found = image_resources(file, RESOURCE_VERSION);
    if (found.empty())
        return std::nullopt;
    return parse_version_resource(found.front().data);
}

}  // namespace tavril
