/*
 * Two independent checks for a build that keeps several versions side by side: the first judges
 * the count and the target template, the second the record names, and both report only by
 * throwing, so returning means the input passed.
 */
#include "pack/names/version_folders.h"

#include <stdexcept>

#include "pack/base/usage_error.h"
#include "state/build_descriptor.h"
#include "state/version_marker_name.h"

namespace tavril {

void check_keep_versions(int keep, const std::string& target_template)
{
    if (keep < 1 || keep > static_cast<int>(KEEP_VERSIONS_MAX))
        throw UsageError("--keep-versions " + std::to_string(keep) + ": keep 1 to " +
                         std::to_string(KEEP_VERSIONS_MAX) + " versions (the one started among them)");
    // Either slash separates, and a template without one is its own last component.
    // "Apps\{VERSION}" gives "{VERSION}" and passes; "Apps\{VERSION}\" gives an empty component
    // and is refused.
    size_t cut = target_template.find_last_of("\\/");
    std::string last = cut == std::string::npos ? target_template : target_template.substr(cut + 1);
    if (last != "{VERSION}" && last != "{FILE_VERSION}" && last != "{PRODUCT_VERSION}")
        throw UsageError("--keep-versions needs a template whose last component is exactly one version key "
                         "({VERSION}, {FILE_VERSION} or {PRODUCT_VERSION}), so that the target's siblings are "
                         "versions of one product; \"" + target_template + "\" ends in \"" + last + "\"");
}

void refuse_marker_record(const std::vector<std::u16string>& record_names, const std::string& where)
{
    const std::string marker = VERSION_MARKER_NAME;
    for (const std::u16string& name : record_names) {
        if (name.size() != marker.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            // Folds only A to Z of the record's name, so the marker constant must be spelled in
            // lower case to match.
            char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? name[i] - u'A' + u'a' : name[i];
            same = c == static_cast<char16_t>(marker[i]);
        }
        if (same)
            throw std::runtime_error(where + ": holds a file named " + marker +
                                     " at its top, the name a launcher keeps for its own marker");
    }
}

}  // namespace tavril
