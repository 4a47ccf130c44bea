#include "pack/names/name_clashes.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "pack/names/record_names.h"

namespace tavril {

namespace {

bool short_name_character(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return c < 0x80 && std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

// Stem of 1 to 8 characters, at most one dot, extension of 1 to 3.
bool fits_short_name(std::u16string_view component, std::u16string_view* stem)
{
    size_t dot = component.find(u'.');
    std::u16string_view base = component.substr(0, dot);
    std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : component.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::u16string_view::npos && ext.empty()) ||
        ext.find(u'.') != std::u16string_view::npos)
        return false;
    for (char16_t c : component.substr(0, component.size()))
        if (c != u'.' && !short_name_character(c))
            return false;
    if (stem)
        *stem = base;
    return true;
}

// Where the parent folder of name ends ("" for one at the top).
std::u16string_view parent_of(std::u16string_view name)
{
    size_t cut = name.rfind(u'\\');
    return cut == std::u16string_view::npos ? std::u16string_view() : name.substr(0, cut);
}

}  // namespace

bool short_name_shaped(std::u16string_view component)
{
    std::u16string_view stem;
    if (!fits_short_name(component, &stem))
        return false;
    size_t tilde = stem.find(u'~');
    return tilde != std::u16string_view::npos && tilde > 0 && tilde + 1 < stem.size();
}

bool long_name(std::u16string_view component)
{
    return !fits_short_name(component, nullptr);
}

std::string clash_message(const NameClash& clash, const std::string& first_label, const std::string& second_label)
{
    switch (clash.kind) {
    case NameClash::same:
        return first_label + " and " + second_label +
               ": the names differ only in letter case, and Windows takes them for one file";
    case NameClash::file_and_folder:
        return first_label + " is a file, but " + second_label + " needs a folder of that name on Windows";
    case NameClash::short_name:
        break;
    }
    return first_label + " and " + second_label +
           ": one has a component shaped like a short (8.3) name, the other a long name in the same folder, "
           "which Windows may give that short name: one could be written over the other";
}

bool clash_holds(const NameClash& clash, std::u16string_view first, std::u16string_view second)
{
    switch (clash.kind) {
    case NameClash::same:
        return folded_name(first) == folded_name(second);
    case NameClash::file_and_folder: {
        std::u16string folder = folded_name(first) + u'\\';
        return folded_name(second).compare(0, folder.size(), folder) == 0;
    }
    case NameClash::short_name:
        break;
    }
    // A short-name-shaped component and a long one below one folder.
    std::u16string a = folded_name(first), b = folded_name(second);
    for (size_t i = 0;; ++i) {
        size_t end_a = a.find(u'\\', i), end_b = b.find(u'\\', i);
        std::u16string_view ca = std::u16string_view(a).substr(i, end_a == std::u16string::npos ? std::u16string::npos : end_a - i);
        std::u16string_view cb = std::u16string_view(b).substr(i, end_b == std::u16string::npos ? std::u16string::npos : end_b - i);
        if (ca != cb)
            return (short_name_shaped(ca) && long_name(cb)) || (short_name_shaped(cb) && long_name(ca));
        if (end_a == std::u16string::npos || end_b == std::u16string::npos || end_a != end_b)
            return false;
        i = end_a;
    }
}

NameClashFinder::Folder& NameClashFinder::folder(const Hash& h, size_t record)
{
    auto found = folders_.find(h);
    if (found != folders_.end())
        return found->second;
    if (max_folders_ != 0 && folders_.size() == max_folders_)
        throw std::runtime_error("the records' names need more than " + std::to_string(max_folders_) +
                                 " folders, the cap; --max-records raises it");
    return folders_.emplace(h, Folder{record}).first->second;
}

void NameClashFinder::add(std::u16string_view name)
{
    const size_t record = count_++;
    const std::u16string folded = folded_name(name);
    // Two FNV-1a hashes of the folded name, their state taken at each
    // separator for the folder that far.
    Hash h{0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    Folder* parent = &root_;
    size_t start = 0;
    for (size_t i = 0; i <= folded.size(); ++i) {
        if (i == folded.size() || folded[i] == u'\\') {
            std::u16string_view component = std::u16string_view(name).substr(start, i - start);
            if (parent->short_child == SIZE_MAX && short_name_shaped(component))
                parent->short_child = record;
            if (parent->long_child == SIZE_MAX && long_name(component))
                parent->long_child = record;
            if (i == folded.size())
                break;
            parent = &folder(h, record);
            start = i + 1;
        }
        h.a = (h.a ^ folded[i]) * 0x100000001b3ull;
        h.b = (h.b ^ folded[i]) * 0x100000001b3ull + 1;
    }
    files_.emplace_back(h, record);
}

std::vector<NameClash> NameClashFinder::candidates() const
{
    std::vector<NameClash> found;
    std::vector<std::pair<Hash, size_t>> sorted = files_;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 1; k < sorted.size(); ++k) {
        if (sorted[k].first == sorted[k - 1].first)
            found.push_back({NameClash::same, sorted[k - 1].second, sorted[k].second});
    }
    // The first repeat in order: the one whose later name comes first.
    std::sort(found.begin(), found.end(), [](const NameClash& x, const NameClash& y) { return x.second < y.second; });
    std::vector<NameClash> folders;
    for (const auto& [hash, record] : files_) {
        auto needed = folders_.find(hash);
        if (needed != folders_.end())
            folders.push_back({NameClash::file_and_folder, record, needed->second.needed_by});
    }
    found.insert(found.end(), folders.begin(), folders.end());
    auto short_pair = [&](const Folder& f) {
        if (f.short_child != SIZE_MAX && f.long_child != SIZE_MAX && f.short_child != f.long_child)
            found.push_back({NameClash::short_name, std::min(f.short_child, f.long_child),
                             std::max(f.short_child, f.long_child)});
    };
    short_pair(root_);
    for (const auto& [hash, f] : folders_)
        short_pair(f);
    return found;
}

std::string name_clash(const std::vector<std::u16string>& names, const std::function<std::string(size_t)>& label)
{
    NameClashFinder finder;
    for (const std::u16string& name : names)
        finder.add(name);
    for (const NameClash& clash : finder.candidates()) {
        if (clash_holds(clash, names[clash.first], names[clash.second]))
            return clash_message(clash, label(clash.first), label(clash.second));
    }
    return {};
}

}  // namespace tavril
