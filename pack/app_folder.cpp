/*
 * Collects the files of an application folder, picks the one to start and lists them as payload
 * entries. scan_app_folder lets FolderWalk fill an AppFolder recursively, sorts what it found and
 * then refuses names that would collide on Windows. choose_main_executable relies on that
 * uniqueness and returns a name in the folder's own spelling, which payload_entries needs because
 * it compares names exactly. Problems are reported by throwing std::runtime_error with the path or
 * option concerned.
 */
#include "pack/app_folder.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "pack/file_io.h"
#include "pack/mapped_file.h"
#include "pack/record_names.h"
#include "pack/subsystem.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

// Compares whole path components, not characters: for the root /app, /app/lib/a gives "lib/a" and
// is inside, while /application gives "../application" and is not. The root itself gives "." and
// counts as inside. An empty result means that no relative path exists, as between two drives.
bool lies_inside(const fs::path& canonical_target, const fs::path& canonical_root)
{
    fs::path relative = canonical_target.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
}

// Walks the folder depth first and appends to the AppFolder it was given by reference, which must
// outlive it. ancestors_ holds the canonical paths of the folders currently being walked,
// outermost first, and serves to detect loops.
class FolderWalk {
public:
    FolderWalk(const fs::path& dir, AppFolder& out) : dir_(dir), out_(out)
    {
        std::error_code error;
        root_ = fs::canonical(dir, error);
        if (error || !fs::is_directory(root_))
            throw std::runtime_error(shown(dir) + ": not a folder");
    }

    void run()
    {
        // The root must be on the stack before the walk starts: walk reads ancestors_.back() for
        // plain entries, and a link back to the root is recognised as a loop by finding it there.
        ancestors_.push_back(root_);
        walk(dir_, "");
    }

private:
    [[noreturn]] void refuse(const std::string& name, const std::string& why) const
    {
        throw std::runtime_error(shown_path(dir_, name) + ": " + why);
    }

    // A file's name as UTF-8. On Windows names are UTF-16, and one holding a
    // lone surrogate has no UTF-8 form.
    std::string utf8_name(const fs::path& path) const
    {
        try {
            return path_to_utf8(path.filename());
        } catch (const std::exception&) {
            throw std::runtime_error(shown(path.parent_path()) + ": a name in this folder is not valid Unicode");
        }
    }

    // Returns the number of files below path.
    size_t walk(const fs::path& path, const std::string& prefix)
    {
        size_t files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            std::string name = prefix + utf8_name(entry.path());
            // The status of the entry itself, without following it, so that a link is noticed and
            // its target checked before anything is read through it.
            fs::file_status status = entry.symlink_status();
            fs::path canonical;
            if (fs::is_symlink(status)) {
                std::error_code error;
                canonical = fs::canonical(entry.path(), error);
                if (error)
                    refuse(name, "symbolic link that cannot be followed (" + error.message() + ")");
                if (!lies_inside(canonical, root_))
                    refuse(name, "symbolic link to " + shown(canonical) + ", outside the application folder");
                // From here on the link is treated as what it leads to, so a link to a file is
                // recorded like a file, under the link's own name.
                status = fs::status(canonical);
            } else {
                // The parent is canonical and this entry is no link, so appending the name gives a
                // canonical path without asking the file system again.
                canonical = ancestors_.back() / entry.path().filename();
            }

            if (fs::is_regular_file(status)) {
                std::string problem = record_name_problem(name);
                if (!problem.empty())
                    refuse(name, problem);
                out_.files.push_back({name, entry.path()});
                ++files;
            } else if (fs::is_directory(status)) {
                // The stack alone is searched, not every folder met so far: two links to one
                // sibling folder are accepted, and a link to an enclosing folder, which would
                // recurse without end, is refused.
                if (std::find(ancestors_.begin(), ancestors_.end(), canonical) != ancestors_.end())
                    refuse(name, "symbolic link to a folder that contains it (a loop)");
                // Remembers how many empty folders were known before going down. If no file turns
                // up below, the deeper ones are dropped in favour of this one: for a/b/c without
                // files, "a/b/c" is replaced by "a/b" and that by "a".
                size_t mark = out_.empty_folders.size();
                ancestors_.push_back(canonical);
                size_t inside = walk(entry.path(), name + "/");
                ancestors_.pop_back();
                if (inside == 0) {
                    out_.empty_folders.resize(mark);
                    out_.empty_folders.push_back(name);
                }
                files += inside;
            } else {
                refuse(name, "neither a file nor a folder");
            }
        }
        return files;
    }

    fs::path dir_;
    fs::path root_;
    AppFolder& out_;
    std::vector<fs::path> ancestors_;
};

// Windows folds letter case in names, so names that differ only in case, or
// a file where another name needs a folder, would meet in one place there.
void check_names_meet_nowhere(const AppFolder& folder)
{
    std::map<std::u16string, const std::string*> files;
    std::map<std::u16string, const std::string*> folders;
    for (const AppFile& file : folder.files) {
        std::u16string folded = folded_name(record_name(file.name));
        // emplace leaves an existing entry alone, so at->second is the earlier file of the pair
        // and both can be named.
        auto [at, added] = files.emplace(folded, &file.name);
        if (!added)
            throw std::runtime_error(shown_path(folder.dir, *at->second) + " and " + shown_path(folder.dir, file.name) +
                                     ": the names differ only in letter case, and Windows takes them for one file");
        // Registers every enclosing folder of the file: a\b\c.txt yields a and a\b. A repeated
        // folder is no error, so Lib/x and lib/y may stand side by side; the loop below looks just
        // for a folder whose name is also a file's, such as Data beside data/x.txt.
        for (size_t slash = folded.find(u'\\'); slash != std::u16string::npos; slash = folded.find(u'\\', slash + 1))
            folders.emplace(folded.substr(0, slash), &file.name);
    }
    for (const auto& [folded, name] : folders) {
        auto file = files.find(folded);
        if (file != files.end())
            throw std::runtime_error(shown_path(folder.dir, *file->second) + " is a file, but " +
                                     shown_path(folder.dir, *name) +
                                     " needs a folder of that name on Windows");
    }
}

bool ends_with_exe(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of a UTF-8 name can be where char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

}  // namespace

std::string shown_path(const fs::path& dir, const std::string& name)
{
    return shown(dir / path_from_utf8(name));
}

AppFolder scan_app_folder(const fs::path& dir)
{
    AppFolder folder;
    folder.dir = dir;
    FolderWalk(dir, folder).run();
    if (folder.files.empty())
        throw std::runtime_error(shown(dir) + ": no file to pack (the folder holds no files)");
    // The order of the records must not depend on the order in which the
    // file system lists a folder.
    std::sort(folder.files.begin(), folder.files.end(),
              [](const AppFile& a, const AppFile& b) { return record_name(a.name) < record_name(b.name); });
    std::sort(folder.empty_folders.begin(), folder.empty_folders.end());
    // Runs after the sort, so which of two clashing files is named first does not depend on the
    // listing order either.
    check_names_meet_nowhere(folder);
    return folder;
}

std::string choose_main_executable(const AppFolder& folder, const std::string& main_option)
{
    if (!main_option.empty()) {
        std::string name = main_option;
        // The scanned names are joined by '/', so the option is brought to that form before it is
        // checked and compared.
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string problem = record_name_problem(name);
        if (!problem.empty())
            throw std::runtime_error("--main " + display_name(main_option) + ": " + problem);
        std::u16string wanted = folded_name(record_name(name));
        for (const AppFile& file : folder.files) {
            if (file.name == name)
                return file.name;
        }
        // Names are unique without regard to case, so at most one matches.
        for (const AppFile& file : folder.files) {
            // Returns the folder's spelling, not the option's: Bin\APP.exe finds bin/app.exe and
            // yields "bin/app.exe".
            if (folded_name(record_name(file.name)) == wanted)
                return file.name;
        }
        throw std::runtime_error("--main " + display_name(main_option) + ": no such file in " + shown(folder.dir));
    }
    std::vector<std::string> candidates;
    for (const AppFile& file : folder.files) {
        // A name without '/' lies at the top of the folder; programs in subfolders have to be
        // named with --main.
        if (file.name.find('/') == std::string::npos && ends_with_exe(file.name))
            candidates.push_back(file.name);
    }
    if (candidates.empty())
        throw std::runtime_error(shown(folder.dir) +
                                 ": no .exe file at the top of the folder; name the main executable with --main");
    if (candidates.size() > 1) {
        std::string list;
        for (const std::string& name : candidates)
            list += (list.empty() ? "" : ", ") + display_name(name);
        throw std::runtime_error(shown(folder.dir) + ": several .exe files at the top of the folder (" +
                                 list + "); choose one with --main");
    }
    return candidates.front();
}

ProgramKind check_main_executable(const fs::path& file)
{
    MappedFile mapped(file);
    return program_kind(mapped.bytes(), "main executable " + shown(file));
}

// Two passes over the files keep the folder's order for all but the main executable. main must be
// spelled as in folder.files; otherwise the first pass adds nothing and the first record is simply
// the first file in order.
std::vector<PayloadEntry> payload_entries(const AppFolder& folder, const std::string& main)
{
    std::vector<PayloadEntry> entries;
    entries.reserve(folder.files.size());
    // The first record is the one the launcher starts.
    for (const AppFile& file : folder.files) {
        if (file.name == main)
            entries.push_back({record_name(file.name), file.source});
    }
    for (const AppFile& file : folder.files) {
        if (file.name != main)
            entries.push_back({record_name(file.name), file.source});
    }
    return entries;
}

}  // namespace tavril
