/*
 * Checks how InputEvent is read from and written to JSON, apart from the range rules that apply to
 * a whole batch. Fixture documents supply a valid list and a set of invalid shapes, while short
 * inline texts cover the odd inputs that still read. Written events are compared with their source
 * by key set, which catches a key that belongs to another action. The last test covers the text
 * form of the mouse buttons.
 */
#include "AmbrelProtocol/InputEvent.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

namespace InputEventTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

namespace {

// Returns a set, so two objects compare equal here whatever the order or the values of their keys.
std::set<std::string> keysOf(const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

} // namespace

TEST(InputEventCoding, EveryCaseRoundTripsWithExactlyItsKeys)
{
    const auto events = expectWireRoundTrip<std::vector<InputEvent>>("input-events-every-case.json");
    // An ASSERT, because the fixed indices below would run past the end of a shorter list.
    ASSERT_EQ(events.size(), 10U);
    EXPECT_EQ(events[1], (InputEvent{InputEvent::Down{0.5, 0.5, InputEvent::Button::Left}}));
    EXPECT_EQ(events[3], (InputEvent{InputEvent::Click{0.5, 0.5, InputEvent::Button::Left, 2}}));
    EXPECT_EQ(events[5], (InputEvent{InputEvent::Key{36, true, 0x20000 | 0x100000}}));
    // The largest 64-bit value has no exact double, so it survives only if mods stays an unsigned
    // integer on the way in and out. Code 65535 also reads, far above the 127 that batch
    // validation allows.
    EXPECT_EQ(events[6], (InputEvent{InputEvent::Key{65535, false, std::numeric_limits<std::uint64_t>::max()}}));
    EXPECT_EQ(events[9], InputEvent{InputEvent::Focus{}});

    const std::set<std::string> allKeys(InputEvent::keys.begin(), InputEvent::keys.end());
    const auto document = wireDocument("input-events-every-case.json");
    // Position links an event to its source object, so the fixture is loaded again here as plain
    // JSON to give the expected keys.
    for (std::size_t index = 0; index < events.size(); ++index) {
        SCOPED_TRACE(index);
        const auto written = writeWire(events[index]);
        EXPECT_EQ(keysOf(written), keysOf(document[index]));
        for (const auto& key : keysOf(written))
            EXPECT_TRUE(allKeys.contains(key)) << key;
    }
}

TEST(InputEventCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<InputEvent>("input-event-invalid.json");
}

TEST(InputEventCoding, UnknownActionWithTextReadsAsTextAndExtraKeysAreIgnored)
{
    struct Case {
        const char* json;
        InputEvent expected;
    };
    // Action names are case sensitive, so "Move" counts as unknown and its text decides. In the
    // last row the button is never judged, as a move has none, and -0.0 equals the expected 0
    // under floating-point comparison.
    const Case cases[] = {
        {R"({"e":"pinch","text":"a"})", InputEvent{InputEvent::Text{"a"}}},
        {R"({"e":"Move","x":0.5,"y":0.5,"text":"b"})", InputEvent{InputEvent::Text{"b"}}},
        {R"({"e":"focus","x":0.5})", InputEvent{InputEvent::Focus{}}},
        {R"({"e":"move","x":-0.0,"y":1,"b":"middle"})", InputEvent{InputEvent::Move{0, 1}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        EXPECT_EQ(readWireText<InputEvent>(testCase.json), testCase.expected);
    }
}

TEST(InputEventCoding, OutOfRangeValuesThatStillReadAndNonFiniteValuesThatCannotBeWritten)
{
    // Range checks beyond the field types belong to batch validation, not to reading.
    const auto key = readWireText<InputEvent>(R"({"e":"key","code":200,"down":true,"mods":0})");
    EXPECT_EQ(key, (InputEvent{InputEvent::Key{200, true, 0}}));
    const auto click = readWireText<InputEvent>(R"({"e":"click","x":2,"y":-1,"b":"right","n":7})");
    EXPECT_EQ(click, (InputEvent{InputEvent::Click{2, -1, InputEvent::Button::Right, 7}}));

    // JSON has no notation for NaN, so writing must throw rather than emit some substitute.
    const InputEvent scroll{InputEvent::Scroll{0.5, 0.5, std::numeric_limits<double>::quiet_NaN(), 0}};
    EXPECT_THROW(writeWire(scroll), EncodeError);
}

TEST(InputEventButton, ConvertsOnlyItsExactTexts)
{
    EXPECT_EQ(buttonText(InputEvent::Button::Left), "left");
    EXPECT_EQ(buttonText(InputEvent::Button::Right), "right");
    EXPECT_EQ(buttonFromText("right"), InputEvent::Button::Right);
    // An unknown text gives an empty result instead of throwing; a capital letter is enough to
    // miss.
    EXPECT_FALSE(buttonFromText("Left"));
    EXPECT_FALSE(buttonFromText("middle"));
}

} // namespace InputEventTests
