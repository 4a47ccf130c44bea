/*
 * Refuses outputs that would replace an input or each other. Each output becomes a Place and is
 * tested against the application folder, the input files and the outputs ahead of it; a second
 * function tests it against the files found by the folder scan. The first clash throws UsageError,
 * so later ones go unreported.
 */
#include "pack/assemble/output_clashes.h"

#include <algorithm>

#include "pack/base/usage_error.h"
#include "pack/files/file_identity.h"
#include "pack/files/file_io.h"
#include "pack/names/record_names.h"

namespace fs = std::filesystem;

namespace tavril {

namespace {

// Where an output will stand: the file there now, or, for a new name, its
// folder and the name as the file system compares it.
struct Place {
    std::optional<FileIdentity> file;
    FileIdentity folder;
    std::u16string name;

    // An existing file equals only a place with the same identity, so an existing and a new file
    // never match. Two new files match by folder and name.
    bool operator==(const Place& o) const
    {
        if (file || o.file)
            return file && o.file && *file == *o.file;
        return folder == o.folder && name == o.name;
    }
};

Place place_of(const SeenPath& seen, const std::vector<FileIdentity>& folders)
{
    const fs::path& path = seen.path;
    Place place;
    if (seen.facts)
        place.file = seen.facts->identity;
    if (!folders.empty())
        place.folder = folders.front();
    std::u16string name = record_name(path_to_utf8(path.filename()));
#ifdef _WIN32
    // Folded on Windows only: there Out.exe and out.exe count as one new file.
    name = folded_name(name);
#endif
    place.name = name;
    return place;
}

std::string said(const NamedPath& named)
{
    return named.option + " " + shown(named.file.path);
}

}  // namespace

void check_output_clashes(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& input_files,
                          const std::optional<NamedPath>& app_dir)
{
    std::optional<FileIdentity> folder;
    if (app_dir && app_dir->file.facts)
        folder = app_dir->file.facts->identity;
    std::vector<Place> places;
    for (const NamedPath& output : outputs) {
        const std::vector<FileIdentity> chain = enclosing_folders(output.file.path);
        Place place = place_of(output.file, chain);
        // The whole chain is searched, not only the nearest folder, so an output several levels
        // down is caught too.
        if (folder && std::find(chain.begin(), chain.end(), *folder) != chain.end())
            throw UsageError(said(output) + ": lies inside the application folder " + shown(app_dir->file.path) +
                             "; write it elsewhere");
        for (const NamedPath& input : input_files) {
            const std::optional<FileFacts>& facts = input.file.facts;
            if (place.file && facts && *place.file == facts->identity)
                throw UsageError(said(output) + " is the file given as " + said(input) +
                                 "; writing it would destroy an input");
        }
        // places[i] belongs to outputs[i] because each output that passes is pushed once, in
        // order; so each pair is compared once.
        for (size_t i = 0; i < places.size(); ++i) {
            if (places[i] == place)
                throw UsageError(said(outputs[i]) + " and " + said(output) + " name the same file");
        }
        places.push_back(place);
    }
}

void check_outputs_not_carried(const std::vector<NamedPath>& outputs, const AppFolder& folder)
{
    for (const NamedPath& output : outputs) {
        const std::optional<FileFacts>& facts = output.file.facts;
        // An output that does not exist yet cannot be one of the scanned files.
        if (!facts)
            continue;
        for (const AppFile& file : folder.files) {
            if (file.seen.identity == facts->identity)
                throw UsageError(said(output) + " is " + shown_path(folder.dir, file.name) +
                                 " of the application folder; writing it would destroy an input");
        }
    }
}

}  // namespace tavril
