// A number of bytes as messages and listings show it.
#pragma once

#include <cstdint>
#include <string>

namespace tavril {

// "1.5 MiB", "250.0 MiB", "3 bytes".
std::string format_bytes(uint64_t bytes);

}  // namespace tavril
