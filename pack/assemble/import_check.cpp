#include "pack/assemble/import_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "pack/base/text_encoding.h"
#include "pack/files/mapped_file.h"
#include "pack/image/pe_image.h"
#include "pack/image/pe_imports.h"
#include "pack/names/record_names.h"
#include "pack/names/system_dlls.h"

namespace tavril {

namespace {

struct Program {
    size_t file = 0;             // in the folder's files
    std::u16string dir;          // its folder's record name, "" at the top
    uint16_t machine = 0;
    PeImports imports;
};

struct Missing {
    std::string name;                      // as the first file to import it spells it
    std::vector<std::string> imported_by;  // shown paths
    std::vector<std::string> delayed_by;
};

std::u16string folder_of(const std::u16string& record)
{
    size_t slash = record.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : record.substr(0, slash);
}

std::u16string last_part(const std::u16string& record)
{
    size_t slash = record.rfind(u'\\');
    return slash == std::u16string::npos ? record : record.substr(slash + 1);
}

// The key a DLL name is looked up by: as Windows compares file names. A name
// that is not UTF-8 has none and is found in no folder.
std::optional<std::u16string> name_key(const std::string& name)
{
    std::optional<std::u16string> wide = utf8_to_utf16(name);
    if (!wide)
        return std::nullopt;
    std::replace(wide->begin(), wide->end(), u'/', u'\\');
    return folded_name(*wide);
}

// The key a name is told missing or allowed by: one that is not UTF-8 by
// its printed form.
std::u16string missing_key(const std::string& name)
{
    std::optional<std::u16string> key = name_key(name);
    return key ? *key : utf8_to_utf16(display_name(name)).value_or(std::u16string());
}

void add_once(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

}  // namespace

ImportCheck check_imports(const AppFolder& folder, const std::string& main,
                          const std::vector<std::string>& allowed_missing)
{
    ImportCheck check;
    std::vector<std::string> problems;
    auto shown_file = [&](size_t i) { return shown_path(folder.dir, folder.files[i].name); };

    // Every file by the key Windows finds it under; the PE files read.
    std::map<std::u16string, size_t> by_key;
    std::vector<Program> programs;
    std::map<size_t, size_t> program_of;   // file -> programs
    std::optional<size_t> main_program;
    for (size_t i = 0; i < folder.files.size(); ++i) {
        const AppFile& file = folder.files[i];
        const std::u16string record = record_name(file.name);
        by_key[folded_name(record)] = i;
        MappedFile mapped(SeenPath{file.source, file.seen});
        std::string_view bytes = mapped.bytes();
        if (bytes.substr(0, 2) != "MZ")
            continue;
        Program program;
        PeImage image;
        try {
            image = read_pe_headers(bytes);
        } catch (const std::runtime_error&) {
            continue;   // a DOS program or data that starts alike: nothing the loader takes
        }
        program.file = i;
        program.dir = folder_of(record);
        program.machine = image.machine;
        try {
            program.imports = read_pe_imports(bytes, image);
        } catch (const std::runtime_error& e) {
            check.warnings.push_back(shown_file(i) + ": its imports cannot be read, so they are not checked (" +
                                     e.what() + ")");
        }
        program_of[i] = programs.size();
        if (file.name == main)
            main_program = programs.size();
        programs.push_back(std::move(program));
    }
    if (!main_program)
        throw std::logic_error(main + " is no program of the folder");
    const std::u16string main_dir = programs[*main_program].dir;

    if (programs[*main_program].machine != PE_MACHINE_AMD64)
        problems.push_back("main executable " + shown_file(programs[*main_program].file) + " is built for " +
                           pe_machine_name(programs[*main_program].machine) +
                           ": a launcher is an x86-64 program and starts x86-64 applications");

    std::vector<std::u16string> allowed;
    for (const std::string& name : allowed_missing)
        allowed.push_back(missing_key(name));
    std::vector<bool> allowed_used(allowed.size(), false);
    std::vector<Missing> missing;
    std::map<std::u16string, size_t> missing_index;
    std::vector<bool> machine_named(folder.files.size(), false);

    for (const Program& program : programs) {
        for (int delayed = 0; delayed < 2; ++delayed) {
            for (const std::string& dll : delayed ? program.imports.delayed : program.imports.dlls) {
                std::optional<std::u16string> key = name_key(dll);
                std::optional<size_t> found;
                // Beside the importing file, then beside the main executable.
                for (const std::u16string* dir : {&program.dir, &main_dir}) {
                    if (!key || found)
                        continue;
                    auto at = by_key.find(dir->empty() ? *key : folded_name(*dir + u"\\") + *key);
                    if (at != by_key.end())
                        found = at->second;
                }
                if (found) {
                    auto target = program_of.find(*found);
                    if (target != program_of.end() && programs[target->second].machine != program.machine) {
                        problems.push_back(shown_file(program.file) + " imports " + display_name(dll) + ", and " +
                                           shown_file(*found) + " is built for " +
                                           pe_machine_name(programs[target->second].machine) +
                                           ": Windows does not load it into a program built for " +
                                           pe_machine_name(program.machine));
                        machine_named[*found] = true;
                    }
                    continue;
                }
                if (windows_provides_dll(dll))
                    continue;
                const std::u16string not_found = missing_key(dll);
                auto allowed_at = std::find(allowed.begin(), allowed.end(), not_found);
                if (allowed_at != allowed.end()) {
                    allowed_used[allowed_at - allowed.begin()] = true;
                    continue;
                }
                auto [at, added] = missing_index.emplace(not_found, missing.size());
                if (added)
                    missing.push_back({dll, {}, {}});
                add_once(delayed ? missing[at->second].delayed_by : missing[at->second].imported_by,
                         shown_file(program.file));
            }
        }
    }

    if (!missing.empty()) {
        std::string text = std::to_string(missing.size()) +
                           " DLL(s) that the application imports are nowhere Windows looks for them: not beside "
                           "the file that imports them, not beside the main executable, not among Windows' own "
                           "DLLs and API sets:";
        for (const Missing& m : missing) {
            text += "\n  " + display_name(m.name) + ":";
            if (!m.imported_by.empty())
                text += " imported by " + joined(m.imported_by);
            if (!m.delayed_by.empty())
                text += std::string(m.imported_by.empty() ? "" : ";") + " delay-loaded by " + joined(m.delayed_by);
            // One of that name elsewhere in the folder: the likeliest slip.
            std::vector<std::string> elsewhere;
            std::optional<std::u16string> key = name_key(m.name);
            for (size_t i = 0; key && i < folder.files.size(); ++i) {
                if (folded_name(last_part(record_name(folder.files[i].name))) == *key)
                    elsewhere.push_back(shown_file(i));
            }
            if (!elsewhere.empty())
                text += " (" + joined(elsewhere) + " lies in another folder, where Windows does not look for it)";
        }
        text += "\nput each beside a file that imports it or beside the main executable, or give --allow-missing "
                "NAME to pack all the same (for a DLL that the user's system provides)";
        problems.push_back(text);
    }

    for (const Program& program : programs) {
        if (program.machine != PE_MACHINE_AMD64 && program.file != programs[*main_program].file &&
            !machine_named[program.file])
            check.warnings.push_back(shown_file(program.file) + " is built for " + pe_machine_name(program.machine) +
                                     ": the application's x86-64 programs cannot load it");
    }
    for (size_t i = 0; i < allowed.size(); ++i) {
        if (!allowed_used[i])
            check.warnings.push_back("--allow-missing " + display_name(allowed_missing[i]) +
                                     ": no file of the folder imports a DLL of that name that is missing");
    }
    for (const std::string& problem : problems)
        check.error += (check.error.empty() ? "" : "\n") + problem;
    return check;
}

}  // namespace tavril
