#include "pack/names/name_patterns.h"

#include "pack/base/text_encoding.h"
#include "pack/base/usage_error.h"
#include "pack/names/record_names.h"

namespace tavril {

namespace {

std::vector<std::u16string> folded_components(std::string_view text)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('/', start);
        std::string part(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        std::optional<std::u16string> wide = utf8_to_utf16(part);
        parts.push_back(folded_name(wide ? *wide : std::u16string(part.begin(), part.end())));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// One component against one glob component.
bool component_matches(std::u16string_view glob, std::u16string_view text)
{
    size_t g = 0, t = 0, star = std::u16string_view::npos, resume = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == u'*') {
            star = g++;
            resume = t;
        } else if (g < glob.size() && (glob[g] == u'?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (star != std::u16string_view::npos) {
            g = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == u'*')
        ++g;
    return g == glob.size();
}

// Whether glob[gi..] matches a leading run of name[ni..] that ends at a
// component boundary: the whole name, or a folder it lies in (folders_only:
// a folder only).
bool matches_from(const std::vector<std::u16string>& glob, size_t gi, const std::vector<std::u16string>& name,
                  size_t ni, bool folders_only)
{
    if (gi == glob.size())
        return ni > 0 && (ni < name.size() || (!folders_only && ni == name.size()));
    if (glob[gi] == u"**") {
        for (size_t skip = ni; skip <= name.size(); ++skip) {
            if (matches_from(glob, gi + 1, name, skip, folders_only))
                return true;
        }
        return false;
    }
    return ni < name.size() && component_matches(glob[gi], name[ni]) &&
           matches_from(glob, gi + 1, name, ni + 1, folders_only);
}

}  // namespace

NamePattern::NamePattern(const std::string& text) : text_(text)
{
    std::string pattern = text;
    for (char& c : pattern) {
        if (c == '\\')
            c = '/';
    }
    auto refuse = [&](const std::string& why) { return UsageError("--exclude " + display_name(text) + ": " + why); };
    if (pattern.empty())
        throw refuse("an empty pattern");
    // Every pattern starts at the folder's top; a leading '/' says so.
    if (pattern.front() == '/')
        pattern.erase(0, 1);
    if (!pattern.empty() && pattern.back() == '/') {
        folders_only_ = true;
        pattern.pop_back();
    }
    if (pattern.empty())
        throw refuse("the pattern names the whole folder");
    for (const std::u16string& part : folded_components(pattern)) {
        if (part.empty())
            throw refuse("an empty component (two '/' in a row)");
        if (part == u"." || part == u"..")
            throw refuse("a \"" + utf16_to_utf8(part) + "\" component; patterns match names below the folder");
        // "**/**" is "**": one stands for any number of folders already.
        if (part == u"**" && !components_.empty() && components_.back() == u"**")
            continue;
        components_.push_back(part);
    }
}

bool NamePattern::matches(std::string_view name) const
{
    return matches_from(components_, 0, folded_components(name), 0, folders_only_);
}

bool NamePattern::matches_folder(std::string_view name) const
{
    // As a name inside it is matched through the folder: an empty last
    // component stands for that name, and must be left to the folder.
    std::vector<std::u16string> components = folded_components(name);
    components.push_back(u"");
    return matches_from(components_, 0, components, 0, true);
}

}  // namespace tavril
