// Linking a launcher image: the runtime's entry point and code, the build
// object, the resource object, and the header settings every launcher has.
#pragma once

#include <filesystem>
#include <optional>

#include "build/toolchain.h"

namespace tavril {

void assemble_object(const Toolchain& toolchain, const std::filesystem::path& assembly,
                     const std::filesystem::path& object);

// Throws std::runtime_error naming the first file of the runtime folder that
// is missing, so a long compression does not end in a failed link.
void check_runtime(const Toolchain& toolchain);

void link_launcher(const Toolchain& toolchain, const std::filesystem::path& build_object,
                   const std::optional<std::filesystem::path>& resource_object,
                   const std::filesystem::path& output);

}  // namespace tavril
