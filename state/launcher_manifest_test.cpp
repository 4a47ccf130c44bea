// Which manifests ask for elevation, read as the launcher reads its own: at
// their worst where the text leaves a doubt, since the system, not this
// reading, decides how the launcher runs.
#include <gtest/gtest.h>

#include <string>

#include "state/launcher_manifest.h"

namespace {

bool asks(const std::string& text)
{
    return manifest_text_asks_elevation(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string utf16(const std::string& text)
{
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

const std::string TRUST = "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>";

}  // namespace

TEST(LauncherManifest, ElevationAskedOrNot)
{
    struct Case {
        const char* label;
        std::string text;
        bool elevated;
    } cases[] = {
        {"as invoker", TRUST + "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", false},
        {"administrator", TRUST + "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
         true},
        {"highest available", TRUST + "<requestedExecutionLevel level='highestAvailable'/>", true},
        {"a prefix, spaces around '='",
         "<v3:requestedExecutionLevel uiAccess=\"false\" level = \"requireAdministrator\">", true},
        {"the level after another attribute named like it", "<requestedExecutionLevel xlevel=\"asInvoker\" "
                                                            "level=\"requireAdministrator\"/>",
         true},
        {"no level", "<requestedExecutionLevel uiAccess=\"false\"/>", true},
        {"a level the system does not know", "<requestedExecutionLevel level=\"asInvokerX\"/>", true},
        {"no such element", "<assembly><application/></assembly>", false},
        {"an element whose name only starts alike", "<requestedExecutionLevels level=\"requireAdministrator\"/>",
         false},
        {"UTF-16", utf16(TRUST + "<requestedExecutionLevel level=\"requireAdministrator\"/>"), true},
        {"UTF-16 as invoker", utf16(TRUST + "<requestedExecutionLevel level=\"asInvoker\"/>"), false},
        {"none", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asks(c.text), c.elevated) << c.label;
}
