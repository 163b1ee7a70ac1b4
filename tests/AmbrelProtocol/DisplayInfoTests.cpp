/*
 * Pins the wire forms of displays, windows and the screen target that selects one of them. Shared
 * helpers run the valid and invalid fixtures, and inline JSON covers null keys, precedence and
 * numeric limits. The screen target is either a display or a window, never both, even when the
 * JSON it is read from names both.
 */
#include "AmbrelProtocol/DisplayInfo.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace DisplayInfoTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(DisplayInfoCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<DisplayInfo>("display-info-minimal.json");
    EXPECT_FALSE(writeWire(minimal).contains("thumbnail"));
    const auto full = expectWireRoundTrip<DisplayInfo>("display-info-full.json");
    // This is the largest 32-bit unsigned value, so an id read through a signed 32-bit type would
    // not survive.
    EXPECT_EQ(full.id, 4294967295U);
}

TEST(DisplayInfoCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<DisplayInfo>("display-info-invalid.json");
    const auto display = readWireText<DisplayInfo>(R"({"id":2,"name":"Display 2","width":1,"height":1,"thumbnail":null})");
    EXPECT_FALSE(display.thumbnail);
}

TEST(WindowInfoCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<WindowInfo>("window-info-minimal.json");
    EXPECT_EQ(minimal.title, "");
    const auto full = expectWireRoundTrip<WindowInfo>("window-info-full.json");
    // Origins may be negative and fractional. These fractions are exact in binary, so comparing
    // for equality works.
    EXPECT_EQ(full.frame, (Rect{-1440.5, 38.25, 1280, 720.75}));
}

TEST(WindowInfoCoding, RejectsInvalidShapesAndInfiniteFrames)
{
    expectEveryCaseRejected<WindowInfo>("window-info-invalid.json");

    auto window = readWire<WindowInfo>(wireDocument("window-info-minimal.json"));
    // JSON has no infinity, and nlohmann::json would print it as null, so writing has to throw
    // instead.
    window.frame.width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(writeWire(window), EncodeError);
}

TEST(ScreenTargetCoding, WindowWinsAndDisplayIsRequiredOtherwise)
{
    struct Case {
        const char* json;
        ScreenTarget expected;
    };
    // With both keys present the window wins, but a null window counts as absent and the display
    // is used.
    const Case cases[] = {
        {R"({"display":3})", ScreenTarget::display(3)},
        {R"({"window":9})", ScreenTarget::window(9)},
        {R"({"display":3,"window":9})", ScreenTarget::window(9)},
        {R"({"window":null,"display":3})", ScreenTarget::display(3)},
        {R"({"display":4294967295})", ScreenTarget::display(4294967295U)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        EXPECT_EQ(readWireText<ScreenTarget>(testCase.json), testCase.expected);
    }
    expectEveryCaseRejected<ScreenTarget>("screen-target-invalid.json");
}

TEST(ScreenTargetCoding, WritesOnlyTheKeyOfItsCase)
{
    EXPECT_EQ(writeWire(ScreenTarget::display(3)), nlohmann::json::parse(R"({"display":3})"));
    EXPECT_EQ(writeWire(ScreenTarget::window(9)), nlohmann::json::parse(R"({"window":9})"));
    // The same number under a different case must not compare equal.
    EXPECT_NE(ScreenTarget::display(9), ScreenTarget::window(9));
}

} // namespace DisplayInfoTests
