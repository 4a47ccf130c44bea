#include "pack/names/name_clashes.h"

#include <algorithm>
#include <utility>

#include "pack/names/record_names.h"

namespace tavril {

// The folded names sorted, each once: memory in proportion to the names,
// however deep they go (a launcher from anyone may imply hundreds of folders
// per name). The clash reported is the same as walking the names in order:
// the first name that repeats an earlier one, else the first folded file
// name that another name needs as a folder, with the first name that does.
std::string name_clash(const std::vector<std::u16string>& names, const std::function<std::string(size_t)>& label)
{
    std::vector<std::pair<std::u16string, size_t>> sorted;
    sorted.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        sorted.emplace_back(folded_name(names[i]), i);
    std::sort(sorted.begin(), sorted.end());

    size_t first = names.size(), second = names.size();
    for (size_t k = 1; k < sorted.size(); ++k) {
        if (sorted[k].first == sorted[k - 1].first && (k < 2 || sorted[k - 2].first != sorted[k].first) &&
            sorted[k].second < second) {
            first = sorted[k - 1].second;
            second = sorted[k].second;
        }
    }
    if (second != names.size())
        return label(first) + " and " + label(second) +
               ": the names differ only in letter case, and Windows takes them for one file";

    for (const auto& [file, index] : sorted) {
        // The names below file as a folder sort together, right after it.
        const std::u16string folder = file + u'\\';
        auto below = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(folder, size_t(0)));
        size_t needs = names.size();
        for (; below != sorted.end() && below->first.compare(0, folder.size(), folder) == 0; ++below)
            needs = std::min(needs, below->second);
        if (needs != names.size())
            return label(index) + " is a file, but " + label(needs) + " needs a folder of that name on Windows";
    }
    return {};
}

}  // namespace tavril
