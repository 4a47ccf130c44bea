// What --keep-versions asks of a build: a target directory that is one
// version's folder among its siblings, and no application file where the
// launcher keeps its marker (state/version_marker_name.h).
#pragma once

#include <string>
#include <vector>

namespace tavril {

// Throws UsageError saying why keep cannot be used with target_template:
// out of 1..KEEP_VERSIONS_MAX, or a template whose last component is not
// exactly one version key (the siblings would not be versions of one
// product).
void check_keep_versions(int keep, const std::string& target_template);

// Throws std::runtime_error naming where when a record at the top of the
// tree has the marker's name, in any letter case.
void refuse_marker_record(const std::vector<std::u16string>& record_names, const std::string& where);

}  // namespace tavril
