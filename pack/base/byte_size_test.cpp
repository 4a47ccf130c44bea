/*
 * Pins format_bytes at its edges: the singular for one byte, the last plain count before KiB, and
 * the largest unit.
 */
#include "pack/base/byte_size.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteSize, Units)
{
    EXPECT_EQ(tavril::format_bytes(0), "0 bytes");
    EXPECT_EQ(tavril::format_bytes(1), "1 byte");
    EXPECT_EQ(tavril::format_bytes(1023), "1023 bytes");
    EXPECT_EQ(tavril::format_bytes(1536), "1.5 KiB");
    EXPECT_EQ(tavril::format_bytes(250ull << 20), "250.0 MiB");
    EXPECT_EQ(tavril::format_bytes(3ull << 40), "3.0 TiB");
}

}  // namespace
