/*
 * Makes text printable by replacing hidden characters with their code points and malformed bytes
 * with their hex value. Both public text functions run the same loop: decode one character, test
 * it with is_hidden_character, then copy or replace it. The listed form also replaces the
 * less-than sign and the double quote, so a marker in it cannot be confused with the text's own
 * characters.
 */
#include "pack/base/visible_text.h"

#include <cstdio>
#include <iterator>

namespace tavril {

namespace {

// General category Cf as of Unicode 15.
constexpr struct {
    // The ranges must stay in ascending order without overlap, since the search in
    // is_hidden_character stops at the first range that starts beyond c.
    char32_t first, last;
} FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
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
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0xD800 && c <= 0xDFFF))
        return true;
    for (const auto& range : FORMAT_CHARACTERS) {
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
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
