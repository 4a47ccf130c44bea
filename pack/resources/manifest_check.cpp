#include "pack/resources/manifest_check.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "pack/files/file_io.h"
#include "pack/resources/resources.h"

namespace tavril {

namespace {

// Element names arrive as "namespace-URI|local-name" (no namespace: the local
// name alone).
constexpr char NAMESPACE_SEPARATOR = '|';
const std::string ASSEMBLY = "urn:schemas-microsoft-com:asm.v1|assembly";
const char* const EXECUTION_LEVELS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// Cuts at the last separator, since an XML local name cannot contain '|'.
std::string local_name(const std::string& name)
{
    size_t bar = name.rfind(NAMESPACE_SEPARATOR);
    return bar == std::string::npos ? name : name.substr(bar + 1);
}

// State of one parse, handed to on_start through expat's user data. parser is borrowed from
// parse_manifest, which frees it on return, so a returned Check is good for its strings alone.
struct Check {
    XML_Parser parser = nullptr;
    bool at_root = true;
    std::string problem;    // the first, with its line
    // If the element occurs more than once, the last accepted level stays.
    std::string level;      // requestedExecutionLevel's, when there is one
};

// Records the problem for parse_manifest to throw after XML_Parse has returned, so the refusal
// does not unwind through expat's C code. A later problem does not replace the first.
void fail(Check& check, const std::string& why)
{
    if (check.problem.empty())
        check.problem = std::to_string(XML_GetCurrentLineNumber(check.parser)) + ": " + why;
    XML_StopParser(check.parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name_text, const XML_Char** attributes)
{
    Check& check = *static_cast<Check*>(data);
    std::string name = name_text;
    if (check.at_root) {
        check.at_root = false;
        // Compares namespace and local name together, so a prefixed root such as <x:assembly>
        // passes if x is bound to asm.v1.
        if (name != ASSEMBLY)
            return fail(check, "the root element is <" + local_name(name) +
                                   ">, not <assembly> in the namespace urn:schemas-microsoft-com:asm.v1");
    }
    // Matched by local name, so the element is checked in whatever namespace it stands.
    if (local_name(name) != "requestedExecutionLevel")
        return;
    // expat passes names and values in turn, ending with a null pointer. An attribute with a
    // namespace prefix arrives as "URI|level" and is not taken for level.
    for (const XML_Char** a = attributes; *a; a += 2) {
        if (std::strcmp(a[0], "level") != 0)
            continue;
        for (const char* level : EXECUTION_LEVELS) {
            if (std::strcmp(a[1], level) == 0) {
                check.level = level;
                return;
            }
        }
        return fail(check, std::string("requestedExecutionLevel level=\"") + a[1] +
                               "\": expected asInvoker, highestAvailable or requireAdministrator");
    }
    fail(check, "requestedExecutionLevel without a level");
}

}  // namespace

std::string administrator_manifest()
{
    std::string text = manifest_text();
    const std::string from = "level=\"asInvoker\"";
    size_t at = text.find(from);
    // The second search makes sure the text occurs once; otherwise the replacement could hit the
    // wrong place. It is a logic_error because the text is the program's own, not the user's
    // input.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::logic_error("the built-in manifest must name asInvoker once");
    return text.replace(at, from.size(), "level=\"requireAdministrator\"");
}

namespace {

Check parse_manifest(const std::string& bytes, const std::string& what)
{
    // The unique_ptr frees the parser on the throwing paths too.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR),
                                                                   XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    Check check;
    check.parser = parser.get();
    XML_SetUserData(parser.get(), &check);
    XML_SetStartElementHandler(parser.get(), on_start);
    // One call with the whole text: expat takes an int length.
    if (bytes.size() > 0x7FFFFFFF)
        throw std::runtime_error(what + ": too large for a manifest");
    // XML_TRUE marks the text as complete, so an unclosed element or empty input is an error at
    // once.
    XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    // Must come before the status test: a parse stopped by fail also returns an error status, and
    // the real reason would be lost. problem already starts with its line number, giving "what:3:
    // reason".
    if (!check.problem.empty())
        throw std::runtime_error(what + ":" + check.problem);
    if (status != XML_STATUS_OK)
        throw std::runtime_error(what + ":" + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                 ": not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(parser.get())));
    return check;
}

}  // namespace

void check_manifest(const std::string& bytes, const std::string& what)
{
    parse_manifest(bytes, what);
}

bool manifest_asks_elevation(const std::string& bytes)
{
    // Empty stands for the built-in manifest, which runs asInvoker. Without this return the parser
    // would refuse it for having no element.
    if (bytes.empty())
        return false;
    std::string level = parse_manifest(bytes, "the manifest").level;
    return level == "requireAdministrator" || level == "highestAvailable";
}

std::string chosen_manifest(const std::optional<std::filesystem::path>& file, bool administrator)
{
    // Manifests are a few kilobytes; a larger file is not one.
    constexpr uint64_t MAX_MANIFEST_FILE_BYTES = uint64_t(1) << 20;
    if (file) {
        std::string bytes = read_whole_file(*file, MAX_MANIFEST_FILE_BYTES, "a manifest file");
        check_manifest(bytes, "--manifest " + shown(*file));
        return bytes;
    }
    return administrator ? administrator_manifest() : std::string();
}

}  // namespace tavril
