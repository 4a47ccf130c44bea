/*
 * Assembles the build object and links the launcher image by handing complete argument lists to
 * run_tool. The tool names come from the toolchain's prefix and the fixed parts from its runtime
 * folder. check_runtime can be called alone before costly work, and link_launcher calls it again
 * before it builds its command.
 */
#include "build/link_launcher.h"

#include <stdexcept>

namespace tavril {

void assemble_object(const Toolchain& toolchain, const std::filesystem::path& assembly,
                     const std::filesystem::path& object)
{
    run_tool({toolchain.prefix + "as", "-o", object.string(), assembly.string()});
}

void check_runtime(const Toolchain& toolchain)
{
    const auto& rt = toolchain.runtime_dir;
    // With an empty folder, rt / name would be a relative path and the current directory would be
    // searched instead.
    if (rt.empty())
        throw std::runtime_error("no launcher runtime folder; give it with --runtime DIR");
    for (const char* name : {"tavril_main.o", "libtavril_core.a", "libzstd.a"}) {
        if (!std::filesystem::exists(rt / name))
            throw std::runtime_error("launcher runtime incomplete: no " + (rt / name).string() +
                                     " (see --runtime)");
    }
}

void link_launcher(const Toolchain& toolchain, const std::filesystem::path& build_object,
                   const std::optional<std::filesystem::path>& resource_object,
                   const std::filesystem::path& output)
{
    check_runtime(toolchain);
    const auto& rt = toolchain.runtime_dir;
    std::vector<std::string> command = {
        toolchain.prefix + "g++-posix",
        "-o", output.string(),
        "-municode", "-mwindows",
        // No runtime DLL beyond the system's own.
        "-static", "-static-libgcc", "-static-libstdc++",
        // Reproducible and small: no time stamp, no symbols.
        "-s", "-Wl,--no-insert-timestamp",
        "-Wl,--subsystem,windows:5.2",
        // -Wl would split "reserve,commit" at its comma.
        "-Xlinker", "--stack", "-Xlinker", "0x968000,0x1000",
        "-Xlinker", "--heap", "-Xlinker", "0x100000,0x1000",
        "-Wl,--dynamicbase", "-Wl,--nxcompat", "-Wl,--high-entropy-va",
        "-Wl,--disable-tsaware", "-Wl,--disable-no-seh",
        (rt / "tavril_main.o").string(),
        build_object.string(),
    };
    if (resource_object)
        command.push_back(resource_object->string());
    // Archives come after the objects: the GNU linker reads them from left to right and takes only
    // members that something earlier still needs.
    command.insert(command.end(), {"-L" + rt.string(), "-ltavril_core", "-lzstd", "-lz", "-lshell32"});
    run_tool(command);
}

}  // namespace tavril
