#include "pack/base/visible_text.h"

#include <gtest/gtest.h>

namespace {

// What a name or constant from a launcher prints as in a message and in the
// table.
TEST(VisibleText, HiddenCharactersAreEscapedInEachForm)
{
    struct Case {
        const char* text;   // UTF-8
        const char* message;
        const char* listed;
    } cases[] = {
        {"plain\\caf\xC3\xA9", "plain\\caf\xC3\xA9", "plain\\caf\xC3\xA9"},
        // Right-to-left override: shows as "reportexe.pdf" when printed raw.
        {"report\xE2\x80\xAE" "fdp.exe", "report<U+202E>fdp.exe", "report<U+202E>fdp.exe"},
        // Isolates, marks, the Arabic letter mark, a zero-width space and a
        // byte order mark.
        {"\xE2\x81\xA6" "a\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\x8B\xEF\xBB\xBF",
         "<U+2066>a<U+2069><U+200E><U+200F><U+061C><U+200B><U+FEFF>",
         "<U+2066>a<U+2069><U+200E><U+200F><U+061C><U+200B><U+FEFF>"},
        // C0, DEL, C1 and the line separator.
        {"a\x1B[2J\x7F\xC2\x85\xC2\x9B\xE2\x80\xA8", "a<U+001B>[2J<U+007F><U+0085><U+009B><U+2028>",
         "a<U+001B>[2J<U+007F><U+0085><U+009B><U+2028>"},
        // Each end of the control ranges, and the visible characters just
        // outside them: the unit separator, space, tilde, DEL, the first and
        // last C1 control, an inverted exclamation mark, the hyphenation
        // point before the line separator and the paragraph separator.
        {"\x1F \x7E\x7F\xC2\x80\xC2\x9F\xC2\xA1\xE2\x80\xA7\xE2\x80\xA9",
         "<U+001F> ~<U+007F><U+0080><U+009F>\xC2\xA1\xE2\x80\xA7<U+2029>",
         "<U+001F> ~<U+007F><U+0080><U+009F>\xC2\xA1\xE2\x80\xA7<U+2029>"},
        // The deprecated format characters after the isolates, each end.
        {"\xE2\x81\xAA" "a\xE2\x81\xAF", "<U+206A>a<U+206F>", "<U+206A>a<U+206F>"},
        // A format character above U+FFFF (a tag): one escape.
        {"x\xF3\xA0\x80\x81", "x<U+E0001>", "x<U+E0001>"},
        // Characters outside the format category that show nothing: a
        // grapheme joiner ("readme\u034F.txt" reads as "readme.txt"), the
        // Hangul fillers, a blank braille pattern, a no-break space, a
        // variation selector; a private-use and an unassigned code point.
        {"readme\xCD\x8F.txt", "readme<U+034F>.txt", "readme<U+034F>.txt"},
        {"\xE1\x85\x9F\xE3\x85\xA4\xE2\xA0\x80\xC2\xA0\xEF\xB8\x8F", "<U+115F><U+3164><U+2800><U+00A0><U+FE0F>",
         "<U+115F><U+3164><U+2800><U+00A0><U+FE0F>"},
        {"\xEE\x80\x80\xF0\xB0\x80\x80\xCD\xB8", "<U+E000>\xF0\xB0\x80\x80<U+0378>", "<U+E000>\xF0\xB0\x80\x80<U+0378>"},
        // What shows stays: letters of other scripts, a combining accent, a
        // symbol that draws a blank's sign, an emoji.
        {"\xE6\x97\xA5\xD0\x96" "e\xCC\x81\xE2\x90\xA2\xF0\x9F\x98\x80", "\xE6\x97\xA5\xD0\x96" "e\xCC\x81\xE2\x90\xA2\xF0\x9F\x98\x80",
         "\xE6\x97\xA5\xD0\x96" "e\xCC\x81\xE2\x90\xA2\xF0\x9F\x98\x80"},
        // The table's own escape character and the quotes around constants.
        {"a<U+202E>\"", "a<U+202E>\"", "a<U+003C>U+202E><U+0022>"},
        // A lone surrogate (a UTF-16 constant with one) and bytes that are
        // not UTF-8.
        {"s\xED\xA0\x80" "b\xFF" "c\xE2\x82", "s<U+D800>b<xFF>c<xE2><x82>", "s<U+D800>b<xFF>c<xE2><x82>"},
        // A code point past U+10FFFF and an overlong '<': bytes, each shown.
        {"p\xF4\x90\x80\x80" "o\xC0\xBC", "p<xF4><x90><x80><x80>o<xC0><xBC>", "p<xF4><x90><x80><x80>o<xC0><xBC>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavril::message_text(c.text), c.message);
        EXPECT_EQ(tavril::listed_text(c.text), c.listed);
    }
}

}  // namespace
