// Manifests given to tavril-pack: what the loader can use passes, anything
// else is refused with the file, the line and the reason.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pack/resources/manifest_check.h"
#include "pack/resources/resources.h"

namespace {

// Declares asm.v1 as the default namespace, so an unprefixed <assembly> carries it.
const std::string V1 = "xmlns=\"urn:schemas-microsoft-com:asm.v1\"";

std::string with_level(const std::string& level)
{
    return "<assembly " + V1 + " manifestVersion=\"1.0\">\n<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">"
           "<security><requestedPrivileges>\n<requestedExecutionLevel " + level +
           " uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>";
}

}  // namespace

TEST(CheckManifest, AcceptsWhatTheLoaderCanUseAndNamesLineAndReasonOtherwise)
{
    // The cases cover both sources of refusal: expat's own errors, marked "not well-formed XML",
    // and the rules of on_start. Leading newlines and line breaks are there to move the reported
    // line. The text starting with the bytes EF BB BF shows that a UTF-8 byte order mark is
    // accepted.
    struct Case {
        std::string text;
        std::string error;   // empty: accepted
    } cases[] = {
        {tavril::manifest_text(), ""},
        {tavril::administrator_manifest(), ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<assembly " + V1 + "/>", ""},
        {"\xEF\xBB\xBF<assembly " + V1 + "/>", ""},
        {with_level("level=\"asInvoker\""), ""},
        {with_level("level=\"highestAvailable\""), ""},
        {with_level("level=\"requireAdministrator\""), ""},
        {"", "my.manifest:1: not well-formed XML: no element found"},
        {"<assembly " + V1 + ">\n<a></b></assembly>", "my.manifest:2: not well-formed XML: mismatched tag"},
        {"<assembly " + V1 + "/>\n<second/>", "my.manifest:2: not well-formed XML: junk after document element"},
        {"<assembly " + V1 + " a=\"1\" a=\"2\"/>", "my.manifest:1: not well-formed XML: duplicate attribute"},
        {"<assembly/>", "my.manifest:1: the root element is <assembly>, not <assembly> in the namespace"},
        {"\n<manifest " + V1 + "/>", "my.manifest:2: the root element is <manifest>, not <assembly>"},
        {with_level("level=\"asAdministrator\""),
         "my.manifest:3: requestedExecutionLevel level=\"asAdministrator\": expected asInvoker, highestAvailable or "
         "requireAdministrator"},
        {with_level("level=\"AsInvoker\""), "my.manifest:3: requestedExecutionLevel level=\"AsInvoker\""},
        {with_level("lvl=\"asInvoker\""), "my.manifest:3: requestedExecutionLevel without a level"},
    };
    for (const Case& c : cases) {
        // Stays empty unless check_manifest throws, so an accepted text that should be refused
        // fails the prefix test below.
        std::string error;
        try {
            tavril::check_manifest(c.text, "my.manifest");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.text;
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n" << error;
    }
}

TEST(AdministratorManifest, ChangesTheExecutionLevelAndNothingElse)
{
    std::string built_in = tavril::manifest_text(), admin = tavril::administrator_manifest();
    size_t at = built_in.find("level=\"asInvoker\"");
    // Must stop the test here, since the offsets below mean nothing if the text was not found.
    ASSERT_NE(at, std::string::npos);
    // Builds the expected text from the parts before and after the level, so a change anywhere
    // else would show.
    EXPECT_EQ(admin, built_in.substr(0, at) + "level=\"requireAdministrator\"" +
                         built_in.substr(at + std::string("level=\"asInvoker\"").size()));
}
