// The build object: the payload bytes and the build constants, as one object
// file for the launcher image's read-only data.
#pragma once

#include <filesystem>
#include <string>

namespace tavril {

struct BuildConstants {
    std::u16string company;
    std::u16string product;
    std::u16string version;
    std::u16string target_template;
};

// Assembly source defining tavril_payload (the payload file's bytes, pulled
// in by the assembler itself, never copied into the source), its size and the
// four constants as wide strings.
std::string build_object_assembly(const BuildConstants& constants,
                                  const std::filesystem::path& payload_file);

}  // namespace tavril
