#include "pack/names/name_clashes.h"

#include <gtest/gtest.h>

#include "pack/base/text_encoding.h"

namespace {

// Which clash is reported, and that names which only start alike are none.
TEST(NameClashes, TheFirstClashInOrderIsReported)
{
    struct Case {
        std::vector<std::u16string> names;
        const char* clash;   // empty: none
    } cases[] = {
        // Folded names sort upper case, below the separator; these sort above.
        {{u"App.exe", u"lib", u"library\\x.dll", u"lib.txt", u"lib2\\y", u"lib_x\\y.dll", u"lib~", u"lib\u00E9\\z"}, ""},
        {{u"a\\b\\c", u"a\\b\\d", u"a\\bc\\d", u"ab"}, ""},
        {{u"x", u"A.txt", u"B", u"a.TXT", u"b", u"A.TXT"}, "A.txt and a.TXT: the names differ only in letter case"},
        {{u"x", u"b", u"B", u"a", u"A"}, "b and B: the names differ only in letter case"},
        // A repeat wins over a file that a later name needs as a folder.
        {{u"lib", u"LIB\\x", u"z", u"Z"}, "z and Z: the names differ only in letter case"},
        {{u"x", u"sub\\deep\\y", u"lib\\b", u"Sub\\a", u"lib\\a", u"Lib", u"sub"},
         "Lib is a file, but lib\\b needs a folder of that name on Windows"},
        {{u"x", u"a\\b\\c\\d", u"a\\B"}, "a\\B is a file, but a\\b\\c\\d needs a folder of that name on Windows"},
        // A short-name-shaped component beside a long name in one folder,
        // at the top or below; in another folder, or beside a name that
        // gets no short name of its own, it is none.
        {{u"App.exe", u"LongFolderName\\x", u"LONGFO~1\\x"}, "LongFolderName\\x and LONGFO~1\\x: one has a component shaped like a short"},
        {{u"App.exe", u"d\\readme~1.txt", u"d\\readme.text"}, "d\\readme~1.txt and d\\readme.text: one has a component"},
        {{u"App.exe", u"d\\LONG~NYX", u"e\\LongFolderName"}, ""},
        {{u"App.exe", u"PROGRA~1.TXT", u"README.TXT"}, ""},
    };
    for (const Case& c : cases) {
        std::string clash = tavril::name_clash(c.names, [&](size_t i) { return tavril::utf16_to_utf8(c.names[i]); });
        EXPECT_EQ(clash.substr(0, std::string(c.clash).size()), c.clash) << clash;
        EXPECT_EQ(clash.empty(), *c.clash == '\0') << clash;
    }
}

// What Windows may take for a short name, and which names it gives one.
TEST(NameClashes, ShortNameShapes)
{
    for (const char16_t* shaped : {u"PROGRA~1", u"LONGFO~1.TXT", u"a~b", u"LONG~NYX", u"ab~12345.x"})
        EXPECT_TRUE(tavril::short_name_shaped(shaped)) << tavril::utf16_to_utf8(shaped);
    for (const char16_t* other : {u"~1", u"ABC~", u"LONGFOLD~1", u"A~1.TEXT", u"a~1.b.c", u"a b~1", u"\u00E9~1", u"A~1."})
        EXPECT_FALSE(tavril::short_name_shaped(other)) << tavril::utf16_to_utf8(other);
    for (const char16_t* long_one : {u"LongFolderName", u"a.b.c", u"readme.text", u"a b", u"\u00E9t\u00E9"})
        EXPECT_TRUE(tavril::long_name(long_one)) << tavril::utf16_to_utf8(long_one);
    for (const char16_t* short_one : {u"README.TXT", u"a.b", u"App.exe", u"12345678.123"})
        EXPECT_FALSE(tavril::long_name(short_one)) << tavril::utf16_to_utf8(short_one);
}

}  // namespace
