// The RANDOM key's generator against values worked out separately (a
// reference xorshift and the base64url encoder of another language's standard
// library), not by running this code.
#include <gtest/gtest.h>

#include "paths/path_template.h"

TEST(RandomText, SeedsGiveTheReferenceText)
{
    struct Case {
        uint32_t seed;
        const wchar_t* text;
    } cases[] = {
        {0x00000001, L"IQHFT9HQGrI"},
        {0x00000002, L"QgKCBhojWbY"},
        {0x80000000, L"AIRIlEGeIMI"},
        {0xFFFFFFFF, L"H_9D2pHssPs"},
        {123456789, L"SdQB8EZQrkw"},
        {0xDEADBEEF, L"t0JYO0gbXLM"},
        {2463534242u, L"Y3qgfuHq8j0"},
    };
    for (const Case& c : cases) {
        wchar_t text[RANDOM_TEXT_LENGTH + 1];
        random_text(c.seed, text);
        EXPECT_STREQ(text, c.text) << std::hex << c.seed;
    }
}

TEST(RandomText, SeedFoldsCounterAddressAndProcessIdNeverZero)
{
    struct Case {
        uint64_t counter;
        uint64_t address;
        uint32_t process_id;
        uint32_t seed;
    } cases[] = {
        {0, 0, 0, 1},
        {0x0000000100000001ull, 0, 0, 1},  // halves cancel out to zero
        {0x123456789ABCDEF0ull, 0x00007FFE12345678ull, 4321, 0x9ABCB1EF},
        {1000, 0x22FE40, 1000, 0x0022FE40},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0, 0xFFFFFFFF},
        {0x00000002540BE400ull, 0x000000000061FE18ull, 0x1A2B, 0x546A0031},
    };
    for (const Case& c : cases)
        EXPECT_EQ(random_seed(c.counter, c.address, c.process_id), c.seed)
            << std::hex << c.counter << " " << c.address << " " << c.process_id;
}
