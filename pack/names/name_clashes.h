// Windows folds letter case in names, so names that differ only in case, or a
// file where another name needs a folder, would meet in one place there. The
// same rule for a folder being packed and for a ready payload.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavril {

// names are record names (UTF-16, components joined by '\'); label(i) is how
// a message shows names[i]. Returns the first clash as a message, empty when
// there is none.
std::string name_clash(const std::vector<std::u16string>& names, const std::function<std::string(size_t)>& label);

}  // namespace tavril
