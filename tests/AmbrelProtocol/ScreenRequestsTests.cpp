/*
 * Pins the arithmetic that turns a viewer's screen requests into video size, frame rate, bit rate,
 * snapshot size and stream numbers, along with the reading and writing of those requests. The
 * numeric tests are tables of inputs and exact results, including extreme values that could
 * overflow or divide by zero. The coding tests parse JSON text and expect either a value or a
 * refusal that names the offending key.
 */
#include "AmbrelProtocol/ScreenRequests.hpp"

#include "AmbrelProtocol/RequestParams.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace ScreenRequestsTests {

using namespace AmbrelProtocol;
using namespace Foundation;

TEST(ScreenVideoSize, BoundsTheLongestSideAndTheScale)
{
    struct Case {
        double width;
        double height;
        std::int64_t maxSize;
        PixelSize expected;
    };
    // The scale is the bounded size over the longest side, capped at two. For 1512 by 982 at 1920,
    // the height is 982 * 1920 / 1512 = 1246.98, cut to the even 1246. A side that is zero,
    // negative or not finite must still end as a usable size, and one non-finite side brings both
    // down to 64.
    const Case cases[] = {
        {1512, 982, 1920, {1920, 1246}},
        {1512, 982, 100, {320, 206}}, // the bound never falls below 320
        {1512, 982, 320, {320, 206}},
        {1512, 982, 10000, {3024, 1964}}, // at most twice the target
        {4000, 2000, 10000, {4096, 2048}}, // the bound never exceeds 4096
        {4000, 2000, 4096, {4096, 2048}},
        {1000, 10, 640, {640, 64}}, // even sides of at least 64
        {1001, 1001, 1001, {1000, 1000}}, // rounded down to even
        {0, 0, 1920, {64, 64}},
        {std::numeric_limits<double>::quiet_NaN(), 100, 1920, {64, 64}},
        {std::numeric_limits<double>::infinity(), 100, 1920, {64, 64}},
        {-500, 300, 1920, {64, 600}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height) + " at "
            + std::to_string(test.maxSize));
        EXPECT_EQ(screenVideoSize(test.width, test.height, test.maxSize), test.expected);
    }
}

TEST(ScreenFrameRate, StaysWithinOneToSixty)
{
    // The largest 64-bit value is included so that the limit holds without any narrowing of the
    // number first.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 1}, {-5, 1}, {1, 1}, {20, 20}, {60, 60}, {61, 60}, {240, 60}, {std::numeric_limits<std::int64_t>::max(), 60}};
    for (const auto& [maxFps, expected] : cases)
        EXPECT_EQ(screenFrameRate(maxFps), expected) << maxFps;
}

TEST(ScreenBitRate, ClampsTheRequestedRateOrDerivesOneFromQuality)
{
    struct Case {
        std::optional<std::int64_t> kbps;
        double quality;
        PixelSize video;
        std::int64_t frameRate;
        std::int64_t expected;
    };
    // A requested rate is multiplied by 1000 and held between 300,000 and 20,000,000; the largest
    // integer must be limited before that multiplication or it would overflow. Without one, the
    // rate is pixels per second times 0.04 + 0.16 * quality, held between 400,000 and 12,000,000.
    // For example, 1920 * 1246 * 20 = 47,846,400, and at quality 0.6 the factor 0.136 gives
    // 6,507,110. Quality itself is not limited, so the huge values have to be bounded before
    // conversion to an integer.
    const Case cases[] = {
        {100, 1, {1920, 1246}, 20, 300'000},
        {-1, 1, {1920, 1246}, 20, 300'000},
        {2000, 1, {1920, 1246}, 20, 2'000'000},
        {50'000, 1, {1920, 1246}, 20, 20'000'000},
        {std::numeric_limits<std::int64_t>::max(), 1, {1920, 1246}, 20, 20'000'000},
        {std::nullopt, 0.6, {1920, 1246}, 20, 6'507'110},
        {std::nullopt, 1, {1920, 1246}, 20, 9'569'280},
        {std::nullopt, 1, {3024, 1964}, 60, 12'000'000},
        {std::nullopt, 0, {1920, 1246}, 60, 5'741'568},
        {std::nullopt, 0, {1000, 1000}, 9, 400'000}, // under 10,000,000 pixels a second
        {std::nullopt, -1e308, {1920, 1246}, 20, 400'000},
        {std::nullopt, 1e308, {1920, 1246}, 20, 12'000'000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.kbps ? std::to_string(*test.kbps) : "quality " + std::to_string(test.quality));
        EXPECT_EQ(screenBitRate(test.kbps, test.quality, test.video, test.frameRate), test.expected);
    }
}

TEST(ScreenSnapshotSize, NeverEnlargesAndKeepsTwoPixelsPerPoint)
{
    struct Case {
        std::int64_t maxSize;
        PixelSize expected;
    };
    // The limit is in points and the result in pixels. A limit of 756 halves 1512 by 982 to 756 by
    // 491 points, which is 1512 by 982 pixels. Limits above 1512 change nothing, and those below
    // one still leave one point, or two pixels, a side.
    const Case cases[] = {
        {756, {1512, 982}}, {5000, {3024, 1964}}, {1512, {3024, 1964}}, {0, {2, 2}}, {-40, {2, 2}}, {1, {2, 2}}};
    for (const auto& test : cases)
        EXPECT_EQ(screenSnapshotSize(1512, 982, test.maxSize), test.expected) << test.maxSize;
}

TEST(ScreenListParams, BoundsTheThumbnailWidth)
{
    // Widths outside 120 to 640 are moved to the nearer end instead of being refused.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{50, 120}, {-1, 120}, {120, 120}, {360, 360}, {640, 640}, {2000, 640}};
    for (const auto& [requested, expected] : cases)
        EXPECT_EQ(ScreenListParams{requested}.boundedThumbnailWidth(), expected) << requested;
}

TEST(ScreenStreamIds, CountFromOneAndWrapPastZero)
{
    EXPECT_EQ(nextStreamId(0), 1u);
    EXPECT_EQ(nextStreamId(41), 42u);
    // The largest 32-bit number is followed by 1, so zero is not handed out as a stream number.
    EXPECT_EQ(nextStreamId(4294967295u), 1u);
}

TEST(ScreenRequestCoding, RefusesCountsAndIdentifiersOutOfRange)
{
    struct Case {
        const char* why;
        std::function<void()> read;
        const char* expectedPath;
    };
    // The first argument only carries the type, since its value is unused. The returned lambda
    // delays the read until the loop's try block, where a refusal can be caught.
    const auto read = [](auto type, const char* text) {
        return [text] { readParams<decltype(type)>(JSONValue::parse(text)); };
    };
    const Case cases[] = {
        {"negative stream", read(ScreenStreamRef{}, R"({"streamId":-1})"), "streamId"},
        {"stream above 32 bits", read(ScreenStreamRef{}, R"({"streamId":4294967296})"), "streamId"},
        {"fractional stream", read(ScreenInputParams{}, R"({"streamId":1.5,"events":[]})"), "streamId"},
        {"negative window", read(ScreenFocusParams{}, R"({"windowId":-1})"), "windowId"},
        {"fractional size", read(ScreenSnapshotParams{}, R"({"target":{"display":1},"maxSize":1.5})"), "maxSize"},
        {"fractional frame rate",
            read(ScreenStartParams{}, R"({"target":{"display":1},"maxFps":0.5,"maxSize":1,"quality":1})"), "maxFps"},
        {"no quality", read(ScreenStartParams{}, R"({"target":{"display":1},"maxFps":1,"maxSize":1})"), "quality"},
        {"null target", read(ScreenStartParams{}, R"({"target":null,"maxFps":1,"maxSize":1,"quality":1})"), "target"},
        {"no events", read(ScreenInputParams{}, R"({"streamId":1})"), "events"},
        {"no thumbnail width", read(ScreenListParams{}, "{}"), "thumbnailWidth"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.why);
        try {
            test.read();
            ADD_FAILURE() << "read";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
            // Only the start of the message is compared, up to the colon after the key path; the
            // reason that follows may be worded freely.
            EXPECT_TRUE(error.message.starts_with(std::string("Invalid parameters: ") + test.expectedPath + ": "))
                << error.message;
        }
    }
}

TEST(ScreenRequestCoding, ReadsTheLargestIdentifiersAndLeavesAbsentKeysOut)
{
    // This is the last number that fits in 32 bits, one below the refused 4294967296, and the null
    // desktopID reads as absent.
    const auto stop = readParams<ScreenStreamRef>(JSONValue::parse(R"({"streamId":4294967295,"desktopID":null})"));
    EXPECT_EQ(stop, (ScreenStreamRef{4294967295u, std::nullopt, std::nullopt}));

    const auto start = readParams<ScreenStartParams>(
        JSONValue::parse(R"({"target":{"display":1},"maxFps":20,"maxSize":1920,"quality":0.6})"));
    EXPECT_FALSE(start.bitrateKbps);
    // The missing bit rate must stay missing when written back, so that the receiver can still
    // tell it was not requested.
    EXPECT_EQ(wire(start), JSONValue::parse(R"({"target":{"display":1},"maxFps":20,"maxSize":1920,"quality":0.6})"));

    const ScreenStartResult result{1, 1920, 1246, "h264", std::nullopt, std::nullopt};
    EXPECT_EQ(wire(result), JSONValue::parse(R"({"streamId":1,"width":1920,"height":1246,"codec":"h264"})"));
}

TEST(ScreenFocus, IsRefusedWithTheLeaseSentence)
{
    const RPCErrorInfo refusal = screenFocusRefusal();
    EXPECT_EQ(refusal.code, RPCErrorInfo::Code::Invalid);
    EXPECT_EQ(refusal.message, "Focus the window through the current desktop control lease.");
}

} // namespace ScreenRequestsTests
