/*
 * Turns a byte count into text, exact below 1024 and with one decimal in binary units above.
 */
#include "pack/base/byte_size.h"

#include <cstdio>

namespace tavril {

std::string format_bytes(uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at TiB, so 2048 TiB stays "2048.0 TiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace tavril
