/*
 * Supplies the launcher image as a string, read from a given file under a size cap or copied from
 * the bytes linked into the tool.
 */
#include "pack/assemble/launcher_image.h"

#include "pack/assemble/image_writer.h"
#include "pack/files/file_io.h"

// Defined by the generated source that pulls the image file in
// (pack/CMakeLists.txt).
extern "C" const char tavril_launcher_image_begin[];
extern "C" const char tavril_launcher_image_end[];

namespace tavril {

std::string_view builtin_launcher_image()
{
    // The length comes from the two symbols, so zero bytes inside the image do not cut it short.
    return std::string_view(tavril_launcher_image_begin,
                            static_cast<size_t>(tavril_launcher_image_end - tavril_launcher_image_begin));
}

std::string launcher_image(const std::optional<SeenPath>& override_path)
{
    if (override_path)
        return read_whole_file(*override_path, MAX_LAUNCHER_IMAGE_SIZE, "a launcher image");
    return std::string(builtin_launcher_image());
}

}  // namespace tavril
