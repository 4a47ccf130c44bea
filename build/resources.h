// The launcher image's resources: the application's icon, the version
// information and the process manifest, as one COFF object to link in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/toolchain.h"

namespace tavril {

struct ResourceSpec {
    std::optional<std::filesystem::path> icon;   // .ico file; none: no icon resources
    std::u16string company;
    std::u16string product;
    std::u16string version;                      // e.g. u"2.0.3.0"
    std::u16string description;                  // empty: FileDescription is the product alone
    std::u16string copyright;
    std::u16string original_filename;            // main executable's file name, e.g. u"VELDORA_PRO_DAVOZ.exe"
};

// Writes the resource script and its data files into scratch_dir, compiles
// them with the toolchain's windres and returns the object's path. Throws
// std::runtime_error for a bad version text or icon file (naming it) and when
// the tool fails.
std::filesystem::path make_resource_object(const Toolchain& toolchain, const ResourceSpec& spec,
                                           const std::filesystem::path& scratch_dir);

// The pieces, for tests and for checking the inputs before any tool runs.

// "a[.b[.c[.d]]]", each a decimal number up to 65535; missing parts are 0.
// Throws std::runtime_error for anything else.
std::array<uint16_t, 4> parse_version_text(const std::u16string& text);

// The binary version resource (VS_VERSIONINFO with one string table
// "000004b0" and the neutral translation).
std::string version_resource(const ResourceSpec& spec);

struct IconResources {
    std::vector<std::string> images;   // RT_ICON 1..N, in directory order
    std::string group;                 // RT_GROUP_ICON 1
};

// Splits an .ico file's bytes into its images and the group directory. what
// names the file in error messages.
IconResources icon_resources(const std::string& ico_bytes, const std::string& what);

// The process manifest, single-line UTF-8 XML.
const std::string& manifest_text();

}  // namespace tavril
