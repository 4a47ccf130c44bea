#include "pack/base/visible_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tavril {

namespace {

// Made at build time from the Unicode Character Database
// (pack/base/hidden_characters.py says which characters and why), in code
// point order.
constexpr struct Range {
    // The ranges must stay in ascending order without overlap, since the search in
    // is_hidden_character stops at the first range that starts beyond c.
    char32_t first, last;
} HIDDEN_CHARACTERS[] = {
#include "hidden_characters.inc"
};

// One character of UTF-8 text at text[at]: its code point and length, a
// lone surrogate's three bytes included (what a UTF-16 text with one becomes);
// length 0 for a byte that starts no character.
struct Decoded {
    char32_t c = 0;
    size_t length = 0;
};

Decoded decode(std::string_view text, size_t at)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {lead, 1};
    size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return {};
    // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return {};
        c = (c << 6) | (next & 0x3F);
    }
    // Indexed by length; a smaller value is an overlong form.
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || c > 0x10FFFF)
        return {};
    return {c, length};
}

std::string code_point_text(char32_t c)
{
    // The longest result, for U+10FFFF, takes 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(c));
    return text;
}

std::string escaped(std::string_view text, bool listed)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        Decoded d = decode(text, at);
        if (d.length == 0) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "<x%02X>", static_cast<unsigned char>(text[at]));
            out += byte;
            // Only one byte is skipped, so decoding picks up again at the next byte, which may
            // start a good character.
            at += 1;
            continue;
        }
        if (is_hidden_character(d.c) || (listed && (d.c == U'<' || d.c == U'"')))
            out += code_point_text(d.c);
        else
            out.append(text.substr(at, d.length));
        at += d.length;
    }
    return out;
}

}  // namespace

bool is_hidden_character(char32_t c)
{
    const Range* end = std::end(HIDDEN_CHARACTERS);
    const Range* at = std::upper_bound(std::begin(HIDDEN_CHARACTERS), end, c,
                                       [](char32_t value, const Range& r) { return value < r.first; });
    return at != std::begin(HIDDEN_CHARACTERS) && c <= (at - 1)->last;
}

std::string message_text(std::string_view text)
{
    return escaped(text, false);
}

std::string listed_text(std::string_view text)
{
    return escaped(text, true);
}

}  // namespace tavril
