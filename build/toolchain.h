// Running the mingw-w64 tools that assemble and link a launcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavril {

struct Toolchain {
    std::string prefix = "x86_64-w64-mingw32-";   // tool names: prefix + "as", "g++", ...
    std::filesystem::path runtime_dir;             // libtavril_core.a, tavril_main.o, libzstd.a
};

// Runs program with arguments, waits, and throws std::runtime_error naming the
// program when it cannot be started or does not exit with status 0.
void run_tool(const std::vector<std::string>& command);

}  // namespace tavril
