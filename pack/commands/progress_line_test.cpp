/*
 * Checks progress_text with fixed byte counts and seconds, so neither a terminal nor a clock is
 * involved.
 */
#include "pack/commands/progress_line.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, RateAndTimeLeftOnceTheyMeanSomething)
{
    const uint64_t MiB = 1 << 20;
    EXPECT_EQ(tavril::progress_text(0, 100 * MiB, 0), "compressing 0 bytes of 100.0 MiB (0%)");
    EXPECT_EQ(tavril::progress_text(MiB, 100 * MiB, 0.1), "compressing 1.0 MiB of 100.0 MiB (1%)");
    EXPECT_EQ(tavril::progress_text(25 * MiB, 100 * MiB, 5), "compressing 25.0 MiB of 100.0 MiB (25%), 5.0 MiB/s, 0:15 left");
    // 7999 MiB remain at 1 MiB/s: 7999 seconds, or 2:13:19. The share, 1/8000, rounds down to 0%.
    EXPECT_EQ(tavril::progress_text(MiB, 8000 * MiB, 1), "compressing 1.0 MiB of 7.8 GiB (0%), 1.0 MiB/s, 2:13:19 left");
    EXPECT_EQ(tavril::progress_text(100 * MiB, 100 * MiB, 10), "compressing 100.0 MiB of 100.0 MiB (100%), 10.0 MiB/s, finishing");
}

}  // namespace
