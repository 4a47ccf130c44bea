// Windows folds letter case in names, so names that differ only in case, or a
// file where another name needs a folder, would meet in one place there; and
// a name shaped like a short (8.3) name may be the short name Windows gives
// another, long name in the same folder. The same rules for a folder being
// packed, for a ready payload and for a launcher read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavril {

// names are record names (UTF-16, components joined by '\'); label(i) is how
// a message shows names[i]. Returns the first clash as a message, empty when
// there is none.
std::string name_clash(const std::vector<std::u16string>& names, const std::function<std::string(size_t)>& label);

// A component that has the shape of a short name with a '~' in it (as
// Windows makes them, "PROGRA~1", or any other "LONG~NYX"), and one that is
// no short name at all, which Windows may give such a short name.
bool short_name_shaped(std::u16string_view component);
bool long_name(std::u16string_view component);

// Two records whose names may meet on Windows: first < second in stream order.
struct NameClash {
    enum Kind { same, file_and_folder, short_name } kind;
    size_t first, second;
};

// The clash as a message: first_label and second_label show the names.
std::string clash_message(const NameClash& clash, const std::string& first_label, const std::string& second_label);

// Whether the clash holds for these names: a candidate found by the names'
// hashes may be two names that only hash alike.
bool clash_holds(const NameClash& clash, std::u16string_view first, std::u16string_view second);

// The same rules over names that go by once, in stream order, as a launcher
// from anyone is read: each costs a fixed few dozen bytes (a hash of the
// name, and of each folder it needs), however long it is.
class NameClashFinder {
public:
    // At most max_folders distinct folders (0: no cap); one more is an error
    // naming --max-records, the option that raises it.
    explicit NameClashFinder(uint64_t max_folders = 0) : max_folders_(max_folders) {}
    void add(std::u16string_view name);
    // Every pair that may clash, the likeliest first clash in order first;
    // each must still be confirmed with clash_holds.
    std::vector<NameClash> candidates() const;

private:
    struct Hash {
        uint64_t a, b;
        bool operator==(const Hash& o) const { return a == o.a && b == o.b; }
        bool operator<(const Hash& o) const { return a != o.a ? a < o.a : b < o.b; }
    };
    struct HashOf {
        size_t operator()(const Hash& h) const { return static_cast<size_t>(h.a ^ (h.b * 0x9E3779B97F4A7C15ull)); }
    };
    struct Folder {
        size_t needed_by;              // the first record below it
        size_t short_child = SIZE_MAX;   // the first record with a short-name-shaped component here
        size_t long_child = SIZE_MAX;    // the first with a long component here
    };
    Folder& folder(const Hash& h, size_t record);
    std::vector<std::pair<Hash, size_t>> files_;
    std::unordered_map<Hash, Folder, HashOf> folders_;
    Folder root_{0};
    uint64_t max_folders_;
    size_t count_ = 0;
};

}  // namespace tavril
