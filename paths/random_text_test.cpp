// The RANDOM key: its encoding against values worked out separately (the
// base64url encoder of another language's standard library), not by running
// this code; and the system's generator, whose values must never repeat.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "paths/path_template.h"

TEST(RandomText, BytesEncodeAsBase64UrlWithoutPadding)
{
    struct Case {
        uint8_t bytes[RANDOM_BYTES];
        const wchar_t* text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, L"AAAAAAAAAAA"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"__________8"},
        {{0xFB, 0xEF, 0xBE, 0xFB, 0xEF, 0xBE, 0xFB, 0xEF}, L"----------8"},  // '-' is 62, not '+'
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, L"ASNFZ4mrze8"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}, L"AAAAAAAAAA8"},  // the last four bits, then two zeros
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}, L"AAAAAAAAABA"},
        {{0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2}, L"IQHFT9HQGrI"},
    };
    for (const Case& c : cases) {
        wchar_t text[RANDOM_TEXT_LENGTH + 1];
        random_text(c.bytes, text);
        EXPECT_STREQ(text, c.text);
    }
}

// A generator that repeats a value, or leaves part of the bytes alone, would
// name folders that someone else can guess.
TEST(RandomText, SystemGeneratorNeverRepeatsAndFillsEveryByte)
{
    const int DRAWS = 200;
    std::set<std::wstring> seen;
    std::set<uint8_t> values_at[RANDOM_BYTES];
    for (int i = 0; i < DRAWS; ++i) {
        uint8_t bytes[RANDOM_BYTES];
        memset(bytes, 0xA5, sizeof bytes);
        ASSERT_TRUE(system_random_bytes(bytes));
        for (int b = 0; b < RANDOM_BYTES; ++b)
            values_at[b].insert(bytes[b]);
        wchar_t text[RANDOM_TEXT_LENGTH + 1];
        random_text(bytes, text);
        EXPECT_TRUE(seen.insert(text).second) << "repeated: " << testing::PrintToString(std::wstring(text));
    }
    // 200 draws of a byte give about 139 distinct values; 100 lies more than
    // eight standard deviations below.
    for (int b = 0; b < RANDOM_BYTES; ++b)
        EXPECT_GT(values_at[b].size(), 100u) << "byte " << b;
}
