/*
 * Runs H264Decoder on a real stream from H264Encoder, and checks its validation of parameter sets
 * and its aspect fitting without one. In the round trip one flat frame is encoded, the first
 * output supplies both the parameter sets and the data, and the centre of the scaled-down picture
 * is compared with the input colour. The decoder needs the parameter sets at construction, before
 * any data is decoded.
 */
#include "Platform/Desktop/H264Decoder.hpp"

#include "Platform/Desktop/H264Encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace H264DecoderTests {

namespace {

using Platform::Desktop::H264Decoder;
using Platform::Desktop::H264Encoder;
using Platform::Desktop::PictureBounds;

} // namespace

// The encoder's full-range BT.709 comes back as the colours it was given.
TEST(H264Decoder, RoundTripsTheEncodersColours)
{
    constexpr int width = 64;
    constexpr int height = 48;
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t index = 0; index < pixels.size(); index += 4) {
        pixels[index] = 40;
        pixels[index + 1] = 120;
        pixels[index + 2] = 220;
        pixels[index + 3] = 255;
    }
    std::vector<H264Encoder::Output> outputs;
    H264Encoder encoder(width, height, 30, 5'000'000, 1.0, [&](H264Encoder::Output output) { outputs.push_back(std::move(output)); });
    encoder.encode({pixels, width, height, width * 4}, std::chrono::steady_clock::time_point{});
    encoder.invalidate();
    ASSERT_FALSE(outputs.empty());
    ASSERT_TRUE(outputs[0].parameterSets);

    // The spans only view the byte vectors inside outputs[0], so outputs must stay alive and
    // unchanged while sets is in use.
    std::vector<std::span<const std::uint8_t>> sets(outputs[0].parameterSets->begin(), outputs[0].parameterSets->end());
    H264Decoder decoder(sets, 1);
    const auto picture = decoder.decode(outputs[0].data, 0, PictureBounds{32, 32});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 32);
    EXPECT_EQ(picture->height, 24);
    // Row 12, column 16 is the middle of the 32x24 picture, away from the edges. The row offset
    // uses the stride, as a row may be longer than width * 4 bytes.
    const std::uint8_t* centre = picture->bytes->data() + 12 * picture->stride + 16 * 4;
    // The coding is lossy and the colour conversion rounds, so each channel may be off by up to 4
    // levels.
    EXPECT_LE(std::abs(centre[0] - 40), 4);
    EXPECT_LE(std::abs(centre[1] - 120), 4);
    EXPECT_LE(std::abs(centre[2] - 220), 4);
}

TEST(H264Decoder, RefusesParameterSetsWithoutBothKinds)
{
    const std::vector<std::uint8_t> sequence{0x67, 0x4D, 0x00, 0x1F};
    const std::vector<std::uint8_t> picture{0x68, 0xEE};
    // The pair of picture sets has the right count but no sequence set, so counting the sets is
    // not enough to pass.
    for (const auto& sets : std::vector<std::vector<std::span<const std::uint8_t>>>{{}, {sequence}, {picture, picture}}) {
        SCOPED_TRACE(sets.size());
        EXPECT_THROW(H264Decoder(sets, 1), std::runtime_error);
    }
}

TEST(H264Decoder, FitsIntoBoundsKeepingTheAspect)
{
    struct Case {
        int width;
        int height;
        PictureBounds bounds;
        PictureBounds fitted;
    };
    // The tighter side decides the scale and the other side is rounded: 982 * 800 / 1512 is 519.6,
    // giving 520, and 100 * 50 / 400 is 12.5, giving 13. Bounds of zero leave the size alone, and
    // a side never shrinks below 1.
    const Case cases[] = {
        {1920, 1080, {1280, 1280}, {1280, 720}},
        {1512, 982, {800, 800}, {800, 520}},
        {100, 400, {50, 50}, {13, 50}},
        {640, 360, {0, 0}, {640, 360}},
        {4000, 1, {10, 10}, {10, 1}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        EXPECT_EQ(H264Decoder::aspectFit(row.width, row.height, row.bounds), row.fitted);
    }
}

} // namespace H264DecoderTests
