// Linking a launcher image: the runtime's entry point and code, the build
// object, the resource object, and the header settings every launcher has.
#pragma once

#include <filesystem>
#include <optional>

#include "build/toolchain.h"

namespace tavril {

void assemble_object(const Toolchain& toolchain, const std::filesystem::path& assembly,
                     const std::filesystem::path& object);

void link_launcher(const Toolchain& toolchain, const std::filesystem::path& build_object,
                   const std::optional<std::filesystem::path>& resource_object,
                   const std::filesystem::path& output);

}  // namespace tavril
