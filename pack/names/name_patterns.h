// Patterns that leave files of an application folder out (--exclude): globs
// on record names, compared as Windows compares names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavril {

// One pattern: components separated by '/' (or '\'), '*' any run and '?' any
// one character within a component, a component "**" any number of folders.
// Letter case is folded as Windows folds it. A pattern that matches a folder
// matches everything below it; one that ends in '/' matches folders only.
class NamePattern {
public:
    // Throws UsageError "--exclude TEXT: why" for an empty pattern, an empty,
    // "." or ".." component.
    explicit NamePattern(const std::string& text);

    // name: a record name below the folder, components joined by '/', UTF-8.
    bool matches(std::string_view name) const;
    // Whether everything below the folder name (joined by '/') is matched.
    bool matches_folder(std::string_view name) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::vector<std::u16string> components_;   // folded; "**" stands for folders
    bool folders_only_ = false;
};

}  // namespace tavril
