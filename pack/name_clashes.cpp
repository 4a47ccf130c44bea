/*
 * Finds names that would meet in one place on Windows, with two maps keyed by folded name: the
 * files, and the folders that the names imply. Repeats are found while the maps fill, so they are
 * reported ahead of a file that another name needs as a folder.
 */
#include "pack/name_clashes.h"

#include <map>

#include "pack/record_names.h"

namespace tavril {

std::string name_clash(const std::vector<std::u16string>& names, const std::function<std::string(size_t)>& label)
{
    std::map<std::u16string, size_t> files;
    std::map<std::u16string, size_t> folders;
    for (size_t i = 0; i < names.size(); ++i) {
        std::u16string folded = folded_name(names[i]);
        auto [at, added] = files.emplace(folded, i);
        if (!added)
            return label(at->second) + " and " + label(i) +
                   ": the names differ only in letter case, and Windows takes them for one file";
        // A\B\C adds A and A\B; emplace keeps the first name that needs each.
        for (size_t slash = folded.find(u'\\'); slash != std::u16string::npos; slash = folded.find(u'\\', slash + 1))
            folders.emplace(folded.substr(0, slash), i);
    }
    for (const auto& [folded, i] : folders) {
        auto file = files.find(folded);
        if (file != files.end())
            return label(file->second) + " is a file, but " + label(i) + " needs a folder of that name on Windows";
    }
    return {};
}

}  // namespace tavril
