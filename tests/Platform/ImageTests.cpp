/*
 * Builds PNG pictures in memory with libvips and checks what the image wrapper makes of them. The
 * pixel limit is held against the source picture for decoding and thumbnails alike, SVG input
 * gives no image, and alpha survives a thumbnail followed by a PNG round trip.
 */
#include "Platform/Image.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <string>
#include <vector>

namespace ImageTests {

using Platform::Image;

namespace {

std::vector<std::uint8_t> png(int width, int height, int bands = 1)
{
    // The function-local static starts libvips once per process, at the first picture asked for,
    // and before the vips calls below need it.
    static const bool started = VIPS_INIT("ImageTests") == 0;
    EXPECT_TRUE(started);
    void* buffer = nullptr;
    std::size_t size = 0;
    // Adding 128 to the black picture gives a float image, so the cast brings it back to 8 bits
    // per band. With four bands the last one is 128 too, which is half transparent.
    auto pixels = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + 128)
                      .cast(VIPS_FORMAT_UCHAR);
    if (bands == 4)
        pixels = pixels.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    pixels.write_to_buffer(".png", &buffer, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    // The buffer is GLib memory owned by the caller, so it is freed only after its bytes were
    // copied.
    g_free(buffer);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(Image, RefusesMorePixelsThanTheLimitBeforeDecoding)
{
    // 100 x 50 is exactly 5000 pixels: a limit of 5000 lets it through and 4999 does not, so the
    // limit is inclusive.
    const auto picture = png(100, 50);
    ASSERT_TRUE(Image::decode(picture, 5000));
    EXPECT_EQ(Image::decode(picture, 5000)->width(), 100);
    EXPECT_FALSE(Image::decode(picture, 4999));
    ASSERT_TRUE(Image::thumbnail(picture, 10, 5000));
    EXPECT_EQ(Image::thumbnail(picture, 10, 5000)->width(), 10);
    // The result would be only 10 pixels wide, yet it is refused, because the source's 5000 pixels
    // count.
    EXPECT_FALSE(Image::thumbnail(picture, 10, 4999));
    EXPECT_TRUE(Image::decode(picture)) << "well within the default limit";
}

TEST(Image, LeavesTheLoadersForUntrustedInputShut)
{
    // Read by librsvg, which the image library does not harden against hostile input.
    const auto svg = bytesOf(R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                             R"(<rect width="8" height="8" fill="red"/></svg>)");
    EXPECT_FALSE(Image::decode(svg));
    EXPECT_FALSE(Image::thumbnail(svg, 4));
}

TEST(Image, KeepsAlphaThroughAPNGAndTellsWhetherItHasOne)
{
    // Scaling 40 x 30 to a width of 20 halves both sides, hence the 20 x 15 expected below.
    const auto seeThrough = Image::thumbnail(png(40, 30, 4), 20);
    ASSERT_TRUE(seeThrough);
    EXPECT_TRUE(seeThrough->hasAlpha());
    const auto encoded = seeThrough->pngData();
    ASSERT_TRUE(encoded);
    const auto again = Image::decode(*encoded);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->hasAlpha());
    EXPECT_EQ(again->width(), 20);
    EXPECT_EQ(again->height(), 15);

    const auto opaque = Image::decode(png(4, 4));
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->hasAlpha());
}

} // namespace ImageTests
