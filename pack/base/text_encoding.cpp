#include "pack/base/text_encoding.h"

#include "pack/base/usage_error.h"

namespace tavril {

std::optional<std::u16string> utf8_to_utf16(const std::string& text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int extra;
        // Smallest code point that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        char32_t min;
        if (c < 0x80) {
            cp = c; extra = 0; min = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F; extra = 1; min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F; extra = 2; min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07; extra = 3; min = 0x10000;
        } else {
            return std::nullopt;
        }
        // i + extra is the index of the last byte needed, so a sequence cut off by the end is
        // refused before its bytes are read.
        if (extra > 0 && i + extra >= text.size())
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits 0x3D give D83D, the lower ten
            // 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + extra;
    }
    return out;
}

std::string utf16_to_utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A surrogate without its partner is not joined and comes out below as three bytes, D800
        // as ED A0 80, which utf8_to_utf16 would refuse.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string option_text(const std::string& text, const char* option)
{
    auto wide = utf8_to_utf16(text);
    if (!wide)
        throw UsageError(std::string(option) + ": not valid UTF-8");
    return *wide;
}

namespace {

template <typename Char>
std::basic_string<Char> lowered(std::basic_string_view<Char> text)
{
    std::basic_string<Char> out(text);
    for (Char& c : out) {
        if (c >= Char('A') && c <= Char('Z'))
            c = static_cast<Char>(c - Char('A') + Char('a'));
    }
    return out;
}

}  // namespace

std::string ascii_lower(std::string_view text)
{
    return lowered(text);
}

std::u16string ascii_lower(std::u16string_view text)
{
    return lowered(text);
}

}  // namespace tavril
