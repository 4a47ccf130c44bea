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
    };
    for (const Case& c : cases) {
        std::string clash = tavril::name_clash(c.names, [&](size_t i) { return tavril::utf16_to_utf8(c.names[i]); });
        EXPECT_EQ(clash.substr(0, std::string(c.clash).size()), c.clash) << clash;
        EXPECT_EQ(clash.empty(), *c.clash == '\0') << clash;
    }
}

}  // namespace
