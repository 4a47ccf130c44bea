/*
 * Sorts a PE file into GUI or console program by its headers, refusing what is neither, and turns
 * that kind, or an explicit choice that overrides it, into a launcher's subsystem number.
 */
#include "pack/image/subsystem.h"

#include <stdexcept>

#include "pack/image/pe_image.h"

namespace tavril {

ProgramKind program_kind(std::string_view bytes, const std::string& what)
{
    PeImage image;
    try {
        image = read_pe_headers(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(what + " is not a Windows program: " + e.what());
    }
    // Tested first because a linked DLL normally carries the executable flag too and would pass
    // the next test.
    if (image.characteristics & PE_FILE_DLL)
        throw std::runtime_error(what + " is a DLL, not a program");
    if (!(image.characteristics & PE_FILE_EXECUTABLE))
        throw std::runtime_error(what + " is not marked as executable (an unlinked object?)");
    if (image.subsystem == PE_SUBSYSTEM_WINDOWS_GUI)
        return ProgramKind::gui;
    if (image.subsystem == PE_SUBSYSTEM_WINDOWS_CUI)
        return ProgramKind::console;
    throw std::runtime_error(what + " has subsystem " + std::to_string(image.subsystem) +
                             "; only Windows GUI and console programs can be started");
}

uint16_t launcher_subsystem(std::optional<ProgramKind> main_kind, std::optional<ProgramKind> chosen)
{
    std::optional<ProgramKind> kind = chosen ? chosen : main_kind;
    // An empty optional is unequal to console, so with neither kind given the result is GUI.
    return kind == ProgramKind::console ? PE_SUBSYSTEM_WINDOWS_CUI : PE_SUBSYSTEM_WINDOWS_GUI;
}

}  // namespace tavril
