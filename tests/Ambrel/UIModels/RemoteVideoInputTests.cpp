// The remote video surface's pointer mapping, wheel deltas and key events.
#include "Ambrel/UIModels/Remote/RemoteVideoInput.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace Ambrel::UI;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::PixelSize;
using Input = RemoteVideoInput;
using Point = Input::Point;

TEST(RemoteVideoInput, MapsPointsThroughTheAspectFitPicture)
{
    struct Case {
        double width;
        double height;
        PixelSize video;
        Point point;
        Point expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // 800 × 450 drawn with 75 px bars above and below.
        {800, 600, {1920, 1080}, {400, 300}, {0.5, 0.5}},
        {800, 600, {1920, 1080}, {0, 75}, {0, 0}},
        {800, 600, {1920, 1080}, {800, 525}, {1, 1}},
        {800, 600, {1920, 1080}, {400, 20}, {0.5, 0}},
        {800, 600, {1920, 1080}, {400, 590}, {0.5, 1}},
        // The stand-in aspect before the answer.
        {800, 600, {16, 9}, {200, 187.5}, {0.25, 0.25}},
        // A square picture: 100 px bars left and right.
        {800, 600, {1000, 1000}, {100, 0}, {0, 0}},
        {800, 600, {1000, 1000}, {700, 600}, {1, 1}},
        {800, 600, {1000, 1000}, {10, 300}, {0, 0.5}},
        // Nothing to map through, or a point that is not one.
        {800, 600, {0, 0}, {400, 300}, {0, 0}},
        {0, 0, {1920, 1080}, {0, 0}, {0, 0}},
        {800, 600, {1920, 1080}, {nan, nan}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto mapped = Input::normalizedPoint(c.width, c.height, c.video, c.point);
        EXPECT_DOUBLE_EQ(mapped.x, c.expected.x) << c.point.x << "," << c.point.y << " in " << c.width;
        EXPECT_DOUBLE_EQ(mapped.y, c.expected.y) << c.point.x << "," << c.point.y << " in " << c.width;
    }
}

TEST(RemoteVideoInput, ScrollsByPixelsElseByNotchesWithinBounds)
{
    struct Case {
        Point pixel;
        Point angle;
        Input::Scroll expected;
    };
    const Case cases[] = {
        {{0, 0}, {0, 120}, {0, 40}},
        {{0, 0}, {-120, -240}, {-40, -80}},
        {{3, -7}, {0, 120}, {3, -7}},
        {{25000, -25000}, {0, 0}, {10000, -10000}},
        {{0, 0}, {0, -90000}, {0, -10000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Input::scrollDeltas(c.pixel, c.angle), c.expected) << c.pixel.x << "," << c.angle.y;
}

TEST(RemoteVideoInput, SendsKeysByPositionWithTheirOwnDirection)
{
    // X keycodes: Shift_L 50, Shift_R 62, Control_L 37, c 54, Super_L 133, Alt_R 108, Return 36.
    struct Case {
        std::uint32_t keycode;
        bool down;
        Input::Modifiers modifiers;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {50, true, {.shift = true}, 56, 0x20000},
        {50, false, {}, 56, 0},
        // Releasing one Shift while the other is held is still a release.
        {62, true, {.shift = true}, 60, 0x20000},
        {62, false, {.shift = true}, 60, 0x20000},
        {37, true, {.control = true}, 59, 0x40000},
        {54, true, {.control = true}, 8, 0x40000},
        {133, true, {.super = true}, 55, 0x100000},
        {108, false, {.alt = true, .super = true}, 61, 0x180000},
        {36, true, {}, 36, 0},
    };
    for (const auto& c : cases) {
        const auto event = Input::keyEvent(c.keycode, c.down, c.modifiers);
        ASSERT_TRUE(event) << c.keycode;
        EXPECT_EQ(*event, (InputEvent{InputEvent::Key{c.code, c.down, c.flags}})) << c.keycode;
    }
}

TEST(RemoteVideoInput, KeysWithoutAPlaceSendNothing)
{
    // Caps Lock, Scroll Lock and a keycode beyond the keyboard.
    for (const std::uint32_t keycode : {66u, 78u, 255u, 0u}) {
        EXPECT_FALSE(Input::keyEvent(keycode, true, {})) << keycode;
        EXPECT_FALSE(Input::keyEvent(keycode, false, {})) << keycode;
    }
}

TEST(RemoteKeyboard, GivesModifierKeysTheFlagsAfterTheirOwnEvent)
{
    // Whatever the desktop reports with a modifier key (X gives the state before the event),
    // its class counts as held while either of its keys is down.
    struct Step {
        std::uint32_t keycode;
        bool down;
        Input::Modifiers reported;
        std::uint16_t code;
        std::uint64_t flags;
    };
    const Step steps[] = {
        {50, true, {}, 56, 0x20000},
        {62, true, {.shift = true}, 60, 0x20000},
        {62, false, {.shift = true}, 60, 0x20000},
        {50, false, {.shift = true}, 56, 0},
        {37, true, {}, 59, 0x40000},
        {54, true, {.control = true}, 8, 0x40000},
        {37, false, {.control = true}, 59, 0},
        {133, true, {.shift = true}, 55, 0x120000},
    };
    RemoteKeyboard keyboard;
    for (const auto& step : steps) {
        const auto event = keyboard.key(step.keycode, step.down, step.reported);
        ASSERT_TRUE(event) << step.keycode;
        EXPECT_EQ(*event, (InputEvent{InputEvent::Key{step.code, step.down, step.flags}}))
            << step.keycode << (step.down ? " down" : " up");
    }
    EXPECT_FALSE(keyboard.key(66, true, {}));
}
