#include "pack/assemble/app_folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "pack/base/interrupt.h"
#include "pack/base/text_encoding.h"
#include "pack/files/file_io.h"
#include "pack/files/folder_listing.h"
#include "pack/files/mapped_file.h"
#include "pack/image/signature_mark.h"
#include "pack/image/subsystem.h"
#include "pack/names/name_clashes.h"
#include "pack/names/record_names.h"
#include "pack/payload/payload_inspect.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

class FolderWalk {
public:
    // The folder must be the one seen when the command line was read: the
    // outputs were checked against that one.
    FolderWalk(const SeenPath& dir, AppFolder& out, const std::vector<NamePattern>& exclude)
        : dir_(dir.path), out_(out), exclude_(exclude)
    {
        if (!dir.facts || dir.facts->kind != FileKind::directory)
            throw std::runtime_error(shown(dir_) + ": not a folder");
        std::optional<FileFacts> now = file_facts(dir_, true);
        if (!now || now->identity != dir.facts->identity)
            throw std::runtime_error(shown(dir_) + ": was replaced since " + SINCE_CHECKED);
        root_ = dir.facts->identity;
    }

    void run()
    {
        // The root goes on the stack as well as into entered_. The loop check comes first in walk,
        // so a link back to the root is reported as a loop and the empty name stored here does not
        // reach a message.
        entered_.emplace(root_, Arrival{"", false});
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
    std::string utf8_name(const fs::path& folder, const fs::path& name) const
    {
        try {
            return path_to_utf8(name);
        } catch (const std::exception&) {
            throw std::runtime_error(shown(folder) + ": a name in this folder is not valid Unicode");
        }
    }

    // Whether the link at path leads to something inside the folder: the
    // real place of its target must have the folder among its enclosing
    // folders, told by identity, not by the text of a path.
    bool leads_inside(const fs::path& path) const
    {
        fs::path real = real_path(path);
        std::optional<FileFacts> target = file_facts(real, true);
        // A link to the root itself counts as inside; walk then refuses it as a loop, which
        // describes the problem better than "outside" would.
        if (target && target->identity == root_)
            return true;
        std::vector<FileIdentity> chain = enclosing_folders(real);
        return std::find(chain.begin(), chain.end(), root_) != chain.end();
    }

    // The first pattern that leaves name out (a folder, or anything else).
    std::optional<size_t> left_out(const std::string& name, bool folder) const
    {
        for (size_t i = 0; i < exclude_.size(); ++i) {
            if (folder ? exclude_[i].matches_folder(name) : exclude_[i].matches(name))
                return i;
        }
        return std::nullopt;
    }

    // Returns the number of files below path, those left out counted: a
    // folder emptied by the patterns is not an empty folder.
    size_t walk(const fs::path& path, const std::string& prefix)
    {
        size_t files = 0;
        for (const fs::path& entry_name : folder_entries(path)) {
            check_interrupt();
            const fs::path entry = path / entry_name;
            std::string name = prefix + utf8_name(path, entry_name);
            std::optional<FileFacts> facts = file_facts(entry, false);
            if (!facts)
                refuse(name, "vanished while the folder was read");
            // Told by what it is, not followed: a link to a folder is a
            // folder here as it is once followed.
            bool folder = facts->kind == FileKind::directory;
            if (facts->kind == FileKind::link) {
                try {
                    std::optional<FileFacts> target = file_facts(entry, true);
                    folder = target && target->kind == FileKind::directory;
                } catch (const std::runtime_error&) {
                }
            }
            if (std::optional<size_t> pattern = left_out(name, folder)) {
                out_.left_out.push_back({name, *pattern, folder});
                ++files;
                continue;
            }
            bool is_link = facts->kind == FileKind::link;
            if (is_link) {
                std::optional<FileFacts> target;
                try {
                    target = file_facts(entry, true);
                } catch (const std::runtime_error&) {
                }
                if (!target)
                    refuse(name, "symbolic link that cannot be followed (its target is missing or cannot be reached)");
                if (!leads_inside(entry))
                    refuse(name, "symbolic link to " + shown(real_path(entry)) + ", outside the application folder");
                facts = target;
            }

            if (facts->kind == FileKind::regular) {
                std::string problem = record_name_problem(name);
                if (!problem.empty())
                    refuse(name, problem);
                out_.files.push_back({name, entry, *facts, is_link});
                ++files;
            } else if (facts->kind == FileKind::directory) {
                if (std::find(ancestors_.begin(), ancestors_.end(), facts->identity) != ancestors_.end())
                    refuse(name, "symbolic link to a folder that contains it (a loop)");
                // Each folder once: links that fan out to one folder would
                // carry it again and again, exponentially in their depth.
                auto [earlier, first] = entered_.emplace(facts->identity, Arrival{name, is_link});
                if (!first) {
                    const Arrival& link = is_link ? Arrival{name, true} : earlier->second;
                    const Arrival& other = is_link ? earlier->second : Arrival{name, false};
                    if (!link.through_link)
                        refuse(name, "the same folder as " + shown_path(dir_, earlier->second.name) +
                                         " (a bind mount?); a folder is carried once");
                    throw std::runtime_error(shown_path(dir_, link.name) +
                                             ": symbolic link to a folder that is carried as " +
                                             shown_path(dir_, other.name) + "; a folder is carried once");
                }
                size_t mark = out_.empty_folders.size();
                ancestors_.push_back(facts->identity);
                size_t inside = walk(entry, name + "/");
                ancestors_.pop_back();
                if (inside == 0) {
                    out_.empty_folders.resize(mark);
                    out_.empty_folders.push_back(name);
                }
                files += inside;
            } else {
                refuse(name, "neither a file nor a folder (" + facts->kind_text + ")");
            }
        }
        return files;
    }

    fs::path dir_;
    FileIdentity root_;
    AppFolder& out_;
    const std::vector<NamePattern>& exclude_;
    // Identities of the folders from the root down to the one being read; pushed and popped around
    // each recursive call.
    std::vector<FileIdentity> ancestors_;
    // How a folder was first reached: its name below the root, and whether that name was itself a
    // link.
    struct Arrival {
        std::string name;
        bool through_link;
    };
    std::map<FileIdentity, Arrival> entered_;
};

void check_names_meet_nowhere(const AppFolder& folder)
{
    // Kept in the order of folder.files, because name_clash reports by index and the callback
    // turns that index back into a path.
    std::vector<std::u16string> names;
    names.reserve(folder.files.size());
    for (const AppFile& file : folder.files)
        names.push_back(record_name(file.name));
    std::string clash = name_clash(names, [&](size_t i) { return shown_path(folder.dir, folder.files[i].name); });
    if (!clash.empty())
        throw std::runtime_error(clash);
}

}  // namespace

bool main_executable_candidate(const std::string& name)
{
    return name.find('/') == std::string::npos && name.size() >= 4 &&
           ascii_lower(std::string_view(name).substr(name.size() - 4)) == ".exe";
}

std::string shown_path(const fs::path& dir, const std::string& name)
{
    return shown(dir / path_from_utf8(name));
}

AppFolder scan_app_folder(const SeenPath& dir, const std::vector<NamePattern>& exclude)
{
    AppFolder folder;
    folder.dir = dir.path;
    FolderWalk(dir, folder, exclude).run();
    if (folder.files.empty())
        throw std::runtime_error(shown(dir.path) + (folder.left_out.empty()
                                                        ? ": no file to pack (the folder holds no files)"
                                                        : ": no file to pack (--exclude leaves out every file)"));
    // The order of the records must not depend on the order in which the
    // file system lists a folder.
    std::sort(folder.files.begin(), folder.files.end(),
              [](const AppFile& a, const AppFile& b) { return record_name(a.name) < record_name(b.name); });
    std::sort(folder.empty_folders.begin(), folder.empty_folders.end());
    check_names_meet_nowhere(folder);
    return folder;
}

std::string choose_main_executable(const AppFolder& folder, const std::string& main_option)
{
    if (!main_option.empty()) {
        std::string name = main_option;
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
            if (folded_name(record_name(file.name)) == wanted)
                return file.name;
        }
        throw std::runtime_error("--main " + display_name(main_option) + ": no such file in " + shown(folder.dir));
    }
    std::vector<std::string> candidates;
    for (const AppFile& file : folder.files) {
        if (main_executable_candidate(file.name))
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


// Returns a reference into folder.files, valid while the folder lives and its list is unchanged. A
// miss is a std::logic_error because it is the caller's mistake: the name should have come from
// this folder.
const AppFile& folder_file(const AppFolder& folder, const std::string& name)
{
    for (const AppFile& file : folder.files) {
        if (file.name == name)
            return file;
    }
    throw std::logic_error(name + " is no file of the folder");
}

ProgramKind check_main_executable(const AppFolder& folder, const std::string& main)
{
    const AppFile& file = folder_file(folder, main);
    // Passes the scan's facts along with the path, so the mapping is tied to the file that was
    // seen, not just to its name.
    MappedFile mapped(SeenPath{file.source, file.seen});
    return program_kind(mapped.bytes(), "main executable " + shown_path(folder.dir, main));
}

// Two passes keep the folder's order for all but the main executable. main must be spelled as in
// folder.files; otherwise the first record is simply the first file in order.
std::vector<PayloadEntry> payload_entries(const AppFolder& folder, const std::string& main)
{
    std::vector<PayloadEntry> entries;
    entries.reserve(folder.files.size());
    // The first record is the one the launcher starts.
    for (const AppFile& file : folder.files) {
        if (file.name == main)
            entries.push_back({record_name(file.name), file.source, file.seen, file.is_link});
    }
    for (const AppFile& file : folder.files) {
        if (file.name != main)
            entries.push_back({record_name(file.name), file.source, file.seen, file.is_link});
    }
    return entries;
}

std::vector<std::string> unsigned_programs(const AppFolder& folder)
{
    std::vector<std::string> found;
    // One buffer serves all files. Bytes of an earlier file may remain behind a shorter one, which
    // is why just the first got bytes are judged below.
    std::string head(FIRST_RECORD_HEAD_BYTES, '\0');
    for (const AppFile& file : folder.files) {
        InputFile input(file.source, file.is_link, &file.seen);
        size_t got = 0;
        // A read may deliver less than asked for, so it is repeated until the buffer is full or 0
        // marks the end. A file shorter than the buffer is judged by what it has.
        while (got < head.size()) {
            size_t n = input.read(head.data() + got, head.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        if (signature_mark(std::string_view(head.data(), got)) == SignatureMark::unsigned_program)
            found.push_back(file.name);
    }
    return found;
}

}  // namespace tavril
