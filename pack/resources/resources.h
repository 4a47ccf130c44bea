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

namespace tavril {

struct ResourceSpec {
    std::optional<SeenPath> icon;                // .ico or .png file; none: no icon resources
    std::u16string company;
    std::u16string product;
    std::u16string version;                      // e.g. u"2.0.3.0"
    std::u16string description;                  // empty: FileDescription is the product alone
    std::u16string copyright;
    std::u16string original_filename;            // main executable's file name, e.g. u"VELDORA_PRO_DAVOZ.exe"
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

}  // namespace tavril
