#include "pack/names/name_patterns.h"

#include <gtest/gtest.h>

#include "pack/base/usage_error.h"

namespace {

using tavril::NamePattern;

TEST(NamePatterns, MatchRecordNamesAsWindowsComparesThem)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.obj", "main.obj", true},
        {"*.obj", "sub/main.obj", false},              // '*' stays within a component
        {"**/*.obj", "sub/deep/main.obj", true},
        {"**/*.obj", "main.obj", true},                 // "**" may stand for no folder
        {"**/*.obj", "main.obj.txt", false},
        {"*.OBJ", "Main.obj", true},                    // letter case folded
        {"caf\xC3\x89/*", "CAF\xC3\xA9/x.txt", true},   // beyond ASCII too
        {"a?c.txt", "abc.txt", true},
        {"a?c.txt", "ac.txt", false},
        {"a?c.txt", "a/c.txt", false},                  // '?' is no separator
        {"CMakeFiles", "CMakeFiles/x/y.o", true},       // a folder: all below it
        {"CMakeFiles", "CMakeFilesX/y.o", false},
        {"CMakeFiles/", "CMakeFiles/y.o", true},
        {"data/", "data", false},                       // a trailing '/': folders only
        {"sub\\*.a", "sub/lib.dll.a", true},            // '\' separates as on Windows
        {"/App.exe", "App.exe", true},
        {"**/CMakeFiles/**", "build/CMakeFiles/a/b.o", true},
        {"**/**/x", "a/b/x", true},
        {"*", "a.txt", true},
        {"*", "sub/a.txt", true},                       // the folder sub
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*x", "x*x", true},
        {"previous-launcher.exe", "previous-launcher.exe.bak", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST(NamePatterns, RefuseWhatNamesNothingBelowTheFolder)
{
    struct Case {
        const char* pattern;
        const char* message;
    };
    const Case cases[] = {
        {"", "--exclude : an empty pattern"},
        {"/", "the pattern names the whole folder"},
        {"a//b", "an empty component"},
        {"../x", "a \"..\" component"},
        {"sub/./x", "a \".\" component"},
    };
    for (const Case& c : cases) {
        try {
            NamePattern pattern(c.pattern);
            ADD_FAILURE() << c.pattern << " was taken";
        } catch (const tavril::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
