// A splash image: a sound PNG of a splash's size, or an error naming the
// file and the reason.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pack/resources/splash_image.h"
#include "pack/testing/pack_test_support.h"

namespace {

// An empty result means the image was accepted; an exception of another type escapes and fails the
// test.
std::string refusal(const std::string& png)
{
    try {
        tavril::check_splash_image(png, "splash.png");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(SplashImage, AcceptsSoundPngsOfASplashsSizeOnly)
{
    // Cutting 12 bytes off the end below removes exactly the IEND chunk: 4 bytes each of length,
    // type and checksum, and no data. What is left still ends on a chunk boundary, so only the
    // lack of the end chunk can give it away.
    const std::string good = tavril::test::png_file(64, 64);
    struct Case {
        std::string png;
        std::string error;   // empty: accepted
    } cases[] = {
        {tavril::test::png_file(16, 16), ""},
        {tavril::test::png_file(1024, 768), ""},
        {tavril::test::png_file(480, 270), ""},
        {tavril::test::png_file(15, 200), "splash.png: a splash image of 15x200 pixels; each side needs at least 16"},
        {tavril::test::png_file(200, 15), "splash.png: a splash image of 200x15 pixels; each side needs at least 16"},
        {tavril::test::png_file(1025, 100), "splash.png: a splash image of 1025x100 pixels; at most 1024x768"},
        {tavril::test::png_file(100, 769), "splash.png: a splash image of 100x769 pixels; at most 1024x768"},
        // What the PNG check refuses, it refuses for a splash too.
        {"BM\x36\x00", "splash.png: not a PNG file"},
        {good.substr(0, good.size() - 12), "splash.png: not a whole PNG file"},
        {tavril::test::png_file(64, 64, 63), "splash.png: a damaged PNG file (its image data does not inflate"},
    };
    // Errors are matched by their beginning, so the table can leave out the tails of the messages.
    // An accepted case needs the exact comparison, since every text begins with the empty one.
    for (const Case& c : cases) {
        std::string error = refusal(c.png);
        if (c.error.empty())
            EXPECT_EQ(error, "") << "a good image refused";
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.error << "\n" << error;
    }
}
