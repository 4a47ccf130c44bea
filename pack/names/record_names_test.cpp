/*
 * Pins down which names are accepted, what a refusal says, and how names are converted, folded and
 * escaped. A refusal is matched by a piece of its message, so the words around it may change, but
 * where a name breaks two rules the order of the checks may not. UTF-8 input is written as escaped
 * bytes, independent of the source file's encoding.
 */
#include "pack/names/record_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavril::record_name_problem;

struct NameCase {
    // Owned text, because the rows for the length limit build their names at run time.
    std::string name;
    const char* problem;   // a piece of the expected message; nullptr: accepted
};

TEST(RecordNames, RefusesWhatWindowsCannotCreateInsideTheTarget)
{
    // Near misses stand beside the refused names: "null.txt", "LPT10.txt" and "CONIN" only
    // resemble devices. The length rows sit on both sides of the limit, and the one with 500 and
    // 523 letters reaches 1024 only because the separator counts too.
    const NameCase cases[] = {
        {"App.exe", nullptr},
        {"sub/deep/data.bin", nullptr},
        {"caf\xC3\xA9/\xE2\x82\xAC.txt", nullptr},            // non-ASCII
        {"\xF0\x9F\x98\x80.png", nullptr},                    // needs a surrogate pair
        {" leading blank.txt", nullptr},
        {"null.txt", nullptr},
        {"console.log", nullptr},
        {"LPT10.txt", nullptr},
        {"CONIN", nullptr},
        {"COM\xE2\x81\xB0", nullptr},                      // superscript zero: no device
        {"a.b.c", nullptr},
        {"", "empty"},
        {"/etc/passwd", "absolute"},
        {"C:/x.txt", "drive"},
        {"c:x.txt", "drive"},
        {"dir/a:b", "colon"},
        {"file.txt:stream", "colon"},
        {"./a", "\".\" component"},
        {"a/../b", "\"..\" component"},
        {"..", "\"..\" component"},
        {"a//b", "empty component"},
        {"a/", "empty component"},
        {"tab\there", "control character (U+0009)"},
        {"bell\x07", "control character (U+0007)"},
        {"del\x7F", "control character (U+007F)"},
        {"c1\xC2\x85", "control character (U+0085)"},
        {"a\\b", "'\\'"},
        {"what?.txt", "'?'"},
        {"star*.txt", "'*'"},
        {"pipe|.txt", "'|'"},
        {"angle<.txt", "'<'"},
        {"quote\".txt", "'\"'"},
        {"trailing.", "ends with a dot"},
        {"dir./x", "ends with a dot"},
        {"trailing ", "ends with a blank"},
        {"CON", "reserved device name"},
        {"sub/nul.txt", "reserved device name"},
        {"Aux.tar.gz", "reserved device name"},
        {"nul.d/x", "reserved device name"},
        {"prn .txt", "reserved device name"},
        {"com1", "reserved device name"},
        {"LPT9.log", "reserved device name"},
        {"COM\xC2\xB9", "reserved device name"},
        {"lpt\xC2\xB3.txt", "reserved device name"},
        {"COM0", "reserved device name"},
        {"lpt0.dat", "reserved device name"},
        {"CONIN$", "reserved device name"},
        {"conout$.txt", "reserved device name"},
        {"bad\xFFutf8", "not valid UTF-8"},
        {"overlong\xC0\xAF", "not valid UTF-8"},
        {"surrogate\xED\xA0\x80", "not valid UTF-8"},
        {std::string(1023, 'a'), nullptr},
        {std::string(1024, 'a'), "1024 UTF-16 units"},
        {std::string(500, 'a') + "/" + std::string(523, 'b'), "1024 UTF-16 units"},
        // 512 characters that need two units each.
        [] {
            // Each character is four bytes of UTF-8 but two UTF-16 units, so these 2048 bytes
            // count as 1024 units. A limit counted in characters would see 512 and accept the
            // name.
            std::string s;
            for (int i = 0; i < 512; ++i)
                s += "\xF0\x9F\x98\x80";
            return NameCase{s, "1024 UTF-16 units"};
        }(),
    };
    for (const NameCase& c : cases) {
        std::string problem = record_name_problem(c.name);
        // Comparing with "" makes a failure print the message that came instead.
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "") << tavril::display_name(c.name);
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos)
                << tavril::display_name(c.name) << " gave: " << problem;
    }
}

TEST(RecordNames, RecordNameIsUtf16WithBackslashes)
{
    EXPECT_EQ(tavril::record_name("sub/deep/caf\xC3\xA9.txt"), u"sub\\deep\\caf\u00E9.txt");
    // One character outside the BMP becomes a surrogate pair, the same two units that the literal
    // holds.
    EXPECT_EQ(tavril::record_name("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(RecordNames, FoldingMatchesNamesWindowsTakesForOne)
{
    EXPECT_EQ(tavril::folded_name(u"ReadMe.TXT"), tavril::folded_name(u"readme.txt"));
    // ASCII folding is not enough here, so outside Windows this needs the C.UTF-8 locale to be
    // present.
    EXPECT_EQ(tavril::folded_name(u"\u00E9t\u00E9"), tavril::folded_name(u"\u00C9T\u00C9"));
    // Guards against a folding that maps too much together.
    EXPECT_NE(tavril::folded_name(u"a.txt"), tavril::folded_name(u"b.txt"));
}

TEST(RecordNames, DisplayNameEscapesWhatATerminalWouldInterpret)
{
    EXPECT_EQ(tavril::display_name("plain/caf\xC3\xA9"), "plain/caf\xC3\xA9");
    // A valid character is escaped by its code point, while bytes that are not UTF-8, as in the
    // next two cases, are shown one by one by value.
    EXPECT_EQ(tavril::display_name("a\x1B[2Jb"), "a<U+001B>[2Jb");
    EXPECT_EQ(tavril::display_name("bad\xFF"), "bad<xFF>");
    EXPECT_EQ(tavril::display_name("cut\xE2\x82"), "cut<xE2><x82>");
}

}  // namespace
