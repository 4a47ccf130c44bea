/*
 * Decides which names Windows can create and converts names to the forms used in payloads,
 * comparisons and messages. The checks share component_problem, which returns the first problem of
 * one path component as text, empty for none. record_name_problem adds rules for the whole name
 * and walks its components, directory_name_problem takes the name as a single component, and
 * literal_component_problem lets some findings pass. record_name does not check its input, so a
 * name goes through record_name_problem first.
 */
#include "pack/names/record_names.h"

#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pack/base/text_encoding.h"
#include "pack/base/visible_text.h"
#include "payload/payload_format.h"

namespace tavril {

namespace {

bool is_control(char16_t c)
{
    // The second range is DEL and the C1 controls, which reach here from valid UTF-8 such as C2
    // 85.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string unit_text(char16_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

char16_t ascii_upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Device names that Windows opens instead of a file, whatever the folder and
// whatever the extension: "nul.txt" is the null device too.
bool is_reserved_device_name(std::u16string_view component)
{
    // The stem ends at the first dot, not the last, and then loses its trailing blanks:
    // "Aux.tar.gz" gives AUX and "prn .txt" gives PRN.
    std::u16string_view stem = component.substr(0, component.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.remove_suffix(1);
    std::u16string upper;
    for (char16_t c : stem)
        upper += ascii_upper(c);
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" || upper == u"CONIN$" ||
        upper == u"CONOUT$")
        return true;
    // Only COM and LPT with one more unit are left. The length test lets LPT10 through and makes
    // upper[3] valid below.
    if (upper.size() != 4 || (upper.compare(0, 3, u"COM") != 0 && upper.compare(0, 3, u"LPT") != 0))
        return false;
    char16_t digit = upper[3];
    // The superscript digits one, two and three count as well, so COM followed by U+00B9 is
    // reserved.
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

std::string component_problem(std::u16string_view component)
{
    // Has to come first: back() further down needs at least one unit. The order of the tests also
    // decides which problem is named when a component has several.
    if (component.empty())
        return "the name has an empty component";
    if (component == u"." || component == u"..")
        return "the name has a \"" + utf16_to_utf8(std::u16string(component)) + "\" component";
    for (char16_t c : component) {
        if (is_control(c))
            return "the name contains a control character (" + unit_text(c) + ")";
        if (c == u':')
            return "the name contains a colon";
        // '/' is missing here because callers split at it or refuse it themselves.
        if (c == u'\\' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
            return std::string("the name contains '") + static_cast<char>(c) +
                   "', which Windows does not allow in file names";
    }
    std::string shown = "\"" + utf16_to_utf8(std::u16string(component)) + "\"";
    if (component.back() == u'.')
        return "component " + shown + " ends with a dot, which Windows drops";
    if (component.back() == u' ')
        return "component " + shown + " ends with a blank, which Windows drops";
    if (is_reserved_device_name(component))
        return "component " + shown + " is a reserved device name on Windows";
    return {};
}

}  // namespace

std::string literal_component_problem(std::u16string_view component)
{
    // An empty component comes from a doubled or trailing separator in a template and names no
    // folder of its own.
    if (component.empty() || component == u"." || component == u"..")
        return {};
    std::string problem = component_problem(component);
    // A trailing dot or blank is dropped by Windows: another name, not a
    // failure.
    if (problem.find(" ends with a ") != std::string::npos)
        return {};
    return problem;
}

std::string record_name_problem(std::string_view name)
{
    if (name.empty())
        return "the name is empty";
    std::optional<std::u16string> wide = utf8_to_utf16(std::string(name));
    if (!wide)
        return "the name is not valid UTF-8";
    if (name.front() == '/')
        return "the name is absolute";
    // Tested before the components, so "C:/x.txt" is said to have a drive; a colon further on, as
    // in "dir/a:b", is left to component_problem.
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return "the name has a drive";
    if (wide->size() > RECORD_NAME_MAX_UNITS)
        return "the name is " + std::to_string(wide->size()) + " UTF-16 units long; at most " +
               std::to_string(RECORD_NAME_MAX_UNITS) + " fit";
    std::u16string_view rest = *wide;
    for (;;) {
        size_t slash = rest.find(u'/');
        // Without a slash, substr(0, npos) is all that remains, so the last component is checked
        // too. "a/" leaves an empty one, which is refused.
        std::string problem = component_problem(rest.substr(0, slash));
        if (!problem.empty())
            return problem;
        if (slash == std::u16string_view::npos)
            return {};
        rest.remove_prefix(slash + 1);
    }
}

std::string directory_name_problem(std::string_view name)
{
    std::optional<std::u16string> wide = utf8_to_utf16(std::string(name));
    if (!wide)
        return "the name is not valid UTF-8";
    if (wide->find(u'/') != std::u16string::npos)
        return "the name contains '/', which Windows does not allow in file names";
    return component_problem(*wide);
}

std::u16string record_name(std::string_view name)
{
    // Invalid UTF-8 becomes an empty name here instead of an error.
    std::u16string wide = utf8_to_utf16(std::string(name)).value_or(std::u16string());
    for (char16_t& c : wide) {
        if (c == u'/')
            c = u'\\';
    }
    return wide;
}

// The separator folds to itself, so a folded name still splits into the same components;
// name_clash relies on that.
std::u16string folded_name(std::u16string_view name)
{
#ifdef _WIN32
    // The system's own upper-case mapping, the one its file names use.
    std::wstring wide(name.begin(), name.end());
    if (!wide.empty())
        CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return std::u16string(wide.begin(), wide.end());
#else
    // Windows compares names with a fixed upper-case table; the C.UTF-8
    // locale's simple upper-case mapping is the nearest at hand. Without it,
    // ASCII letters at least.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        // Half of a surrogate pair is no character to map, so characters outside the BMP keep
        // their case here.
        if (c >= 0xD800 && c <= 0xDFFF) {
            out += c;
        } else if (utf8) {
            wint_t upper = towupper_l(static_cast<wint_t>(c), utf8);
            // One unit in gives one unit out: a result beyond 16 bits is dropped in favour of the
            // original.
            out += upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
        } else {
            out += ascii_upper(c);
        }
    }
    return out;
#endif
}

std::string display_name(std::string_view name)
{
    return message_text(name);
}

}  // namespace tavril
