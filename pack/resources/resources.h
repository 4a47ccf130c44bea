// The launcher image's resources: the application's icon, the version
// information and the process manifest.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/files/file_identity.h"
#include "pack/image/resource_section.h"
#include "pack/resources/icon_images.h"

namespace tavril {

struct ResourceSpec {
    std::optional<SeenPath> icon;                // .ico or .png file; none: app_icon, if any
    std::optional<IconResources> app_icon;       // the main executable's own icon
    std::u16string company;
    std::u16string product;
    std::u16string version;                      // e.g. u"2.0.3.0"
    bool version_given = false;                  // --app-version: ProductVersion and FileVersion say it
    std::u16string description;                  // --description; empty: the application's, else the product
    std::u16string copyright;                    // --copyright; empty: the application's, if any
    std::u16string original_filename;            // the launcher's own file name, e.g. u"VELDORA_PRO_DAVOZ.exe"
    // The main executable's version strings, in its order: every one the
    // options do not replace is the launcher's too.
    std::vector<std::pair<std::u16string, std::u16string>> app_strings;
    std::string manifest;                        // empty: the built-in manifest
    bool progress_window = false;                // the plain first-run window
    std::optional<SeenPath> splash;              // a PNG shown instead of the plain window
};

// Every resource of the launcher, language neutral: RT_ICON 1..N and
// RT_GROUP_ICON 1 from the icon file (when there is one), RT_VERSION 1 and
// RT_MANIFEST 1, and with a first-run window RT_RCDATA 1 (the plain window)
// or 2 (the splash image's PNG). Throws std::runtime_error naming the icon file or the
// version text when it cannot be used.
std::vector<ImageResource> launcher_resources(const ResourceSpec& spec);

// The pieces.

// "a[.b[.c[.d]]]", each a decimal number up to 65535; missing parts are 0.
// Throws std::runtime_error for anything else.
std::array<uint16_t, 4> parse_version_text(const std::u16string& text);

// The binary version resource (VS_VERSIONINFO with one string table
// "000004b0" and the neutral translation).
std::string version_resource(const ResourceSpec& spec);

// The process manifest, single-line UTF-8 XML.
const std::string& manifest_text();

// The assembly name a launcher's manifest gives itself: "Company.Product",
// each part's runs of characters other than ASCII letters and digits made
// one '-' (a part with none is "App"), a name the loader accepts.
std::string assembly_name(const std::u16string& company, const std::u16string& product);

// manifest (the built-in one, or it asking for administrator rights) naming
// itself name instead of its fixed placeholder.
std::string with_assembly_name(const std::string& manifest, const std::string& name);

// The version strings of a launcher's version information, in the order it
// stores them.
std::vector<std::pair<std::u16string, std::u16string>> version_strings(const ResourceSpec& spec);

}  // namespace tavril
