/*
 * Checks the scaling of pictures and their encoding as JPEG. The size rule is tested alone with
 * plain numbers, then through real pictures that libvips builds and encodes in memory. Those bytes
 * go through jpegData or jpegThumbnail, and the result is decoded again to check its size, bands,
 * brightness and orientation tag. startLibrary must run before a test makes its first picture.
 */
#include "Ambrel/Support/ImageEncoding.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <string>
#include <vector>

namespace ImageEncodingTests {

using Ambrel::Support::jpegData;
using Ambrel::Support::jpegThumbnail;
using Ambrel::Support::PixelSize;
using Ambrel::Support::scaledPixelSize;
using Foundation::Bytes;

namespace {

// The static local makes the initialisation run once per process, however many tests call this. A
// failed ASSERT leaves only this helper, not the calling test.
void startLibrary()
{
    static const bool started = VIPS_INIT("ImageEncodingTests") == 0;
    ASSERT_TRUE(started);
}

Bytes encoded(const vips::VImage& image, const char* suffix)
{
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    // libvips allocates the buffer and leaves it to the caller, so it is freed with g_free once
    // the bytes have been copied out.
    g_free(buffer);
    return bytes;
}

vips::VImage grey(int width, int height)
{
    return vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 128;
}

// Stored sideways: the left half is white, the right half black.
vips::VImage sideways(int width, int height)
{
    // Band 0 of xyz holds each pixel's x, and a libvips comparison gives 255 for true and 0 for
    // false. At width 40, columns 0 to 19 become white.
    const auto mask = (vips::VImage::xyz(width, height)[0] < width / 2).cast(VIPS_FORMAT_UCHAR);
    return mask.bandjoin(mask).bandjoin(mask).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VImage decodedJPEG(const Bytes& bytes)
{
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    // new_from_buffer does not copy its input and decodes lazily. copy_memory renders the pixels
    // at once, so the image stays usable after the bytes are gone.
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

} // namespace

TEST(ImageEncoding, ScaledPixelSizeFollowsTheScaleRule)
{
    struct Case {
        const char* name;
        int width, height, maxPixelSize;
        PixelSize expected;
    };
    // The larger side sets the scale, which never exceeds 1. For 3000 by 2 with limit 300 it is
    // 0.1, so the height of 0.2 truncates to 0 and is raised to 1. For 0 by 0 with limit 0 the
    // division gives not-a-number, so the scale becomes 1 and both sides are raised to 1.
    const Case cases[] = {
        {"landscape shrinks", 4000, 3000, 1000, {1000, 750}},
        {"portrait shrinks", 3000, 4000, 1000, {750, 1000}},
        {"never enlarges", 800, 600, 1000, {800, 600}},
        {"side stays at least one pixel", 3000, 2, 300, {300, 1}},
        {"sides truncate", 1001, 999, 500, {500, 499}},
        {"zero limit gives one pixel", 640, 480, 0, {1, 1}},
        {"not-a-number scale counts as one", 0, 0, 0, {1, 1}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(scaledPixelSize(testCase.width, testCase.height, testCase.maxPixelSize), testCase.expected);
    }
}

TEST(ImageEncoding, ScalesDownToTheLargestSide)
{
    startLibrary();
    struct Case {
        int width, height, maxPixelSize;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {4000, 3000, 1000, 1000, 750},
        {800, 600, 1000, 800, 600},
        {3000, 2, 300, 300, 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.width) + "x" + std::to_string(testCase.height) + " to "
            + std::to_string(testCase.maxPixelSize));
        // The same source goes through both routes, decoding followed by jpegData and
        // jpegThumbnail directly, and both must arrive at the same size.
        const Bytes source = encoded(grey(testCase.width, testCase.height), ".jpg");

        const auto image = Platform::Image::decode(source);
        ASSERT_TRUE(image);
        const auto data = jpegData(*image, testCase.maxPixelSize, 0.8);
        ASSERT_TRUE(data);
        const auto fromData = decodedJPEG(*data);
        EXPECT_EQ(fromData.width(), testCase.expectedWidth);
        EXPECT_EQ(fromData.height(), testCase.expectedHeight);
        EXPECT_EQ(fromData.bands(), 3);

        const auto thumbnail = jpegThumbnail(source, testCase.maxPixelSize);
        ASSERT_TRUE(thumbnail);
        const auto fromThumbnail = decodedJPEG(*thumbnail);
        EXPECT_EQ(fromThumbnail.width(), testCase.expectedWidth);
        EXPECT_EQ(fromThumbnail.height(), testCase.expectedHeight);
    }
}

TEST(ImageEncoding, ThumbnailTurnsThePictureUprightAndDropsTheTag)
{
    startLibrary();
    // libvips images can share their metadata, so a copy is made before the tag is set.
    auto stored = sideways(40, 20).copy();
    stored.set("orientation", 6); // Shown turned a quarter clockwise: the stored left column is the top row.
    const Bytes source = encoded(stored, ".jpg");
    // Makes sure the tag survived the encoding; without it the thumbnail would have nothing to
    // turn.
    ASSERT_EQ(vips::VImage::new_from_buffer(source.data(), source.size(), "").get_int("orientation"), 6);

    const auto thumbnail = jpegThumbnail(source, 100);
    ASSERT_TRUE(thumbnail);
    const auto upright = decodedJPEG(*thumbnail);
    EXPECT_EQ(upright.width(), 20);
    EXPECT_EQ(upright.height(), 40);
    // The stored 40 by 20 becomes 20 by 40, with white in rows 0 to 19 and black below. Both
    // samples lie well away from the edge at row 20, and the loose limits allow for JPEG loss.
    EXPECT_GT(upright(10, 5)[0], 200.0);
    EXPECT_LT(upright(10, 35)[0], 50.0);
    EXPECT_EQ(upright.get_typeof("orientation"), 0) << "a kept tag would turn the picture again";
}

TEST(ImageEncoding, TransparentPictureBecomesOpaqueJPEG)
{
    startLibrary();
    const auto withAlpha = grey(30, 20).bandjoin(vips::VImage::black(30, 20) + 100).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Adding a constant yields floating-point pixels in libvips, so they are cast to bytes before
    // being saved as PNG, which can keep the alpha band.
    const auto thumbnail = jpegThumbnail(encoded(withAlpha.cast(VIPS_FORMAT_UCHAR), ".png"), 100);
    ASSERT_TRUE(thumbnail);
    const auto opaque = decodedJPEG(*thumbnail);
    EXPECT_EQ(opaque.bands(), 3);
    EXPECT_EQ(opaque.width(), 30);
}

TEST(ImageEncoding, BytesThatAreNotAnImageGiveNothing)
{
    const Bytes text = Bytes::fromString("This is a text file, not a picture.");
    // These bytes begin like a JPEG and then stop, so recognising the opening bytes alone is not
    // enough to pass.
    const Bytes truncatedHeader{0xFF, 0xD8, 0xFF};
    for (const Bytes& bytes : {text, truncatedHeader, Bytes{}}) {
        EXPECT_FALSE(jpegThumbnail(bytes, 100));
        EXPECT_FALSE(Platform::Image::decode(bytes));
    }
}

} // namespace ImageEncodingTests
