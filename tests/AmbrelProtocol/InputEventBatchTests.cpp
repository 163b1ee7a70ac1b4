/*
 * Builds input event batches from one-event pieces and checks what InputEvent::validateBatch makes
 * of them. The validator reports by throwing an RPCErrorInfo, which refusalOf turns into an
 * optional message, so a pass and a refusal can be compared with the same EXPECT_EQ. The cases sit
 * on both sides of each limit: coordinates, click count, scroll distance, key code, events per
 * batch and total text length. Some batches break two rules at once, to fix which message wins.
 */
#include "AmbrelProtocol/InputEvent.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace InputEventBatchTests {

using namespace AmbrelProtocol;

namespace {

InputEvent event(InputEvent::Action action)
{
    return InputEvent{std::move(action)};
}

// The message of the refusal, or absent when the batch passes.
std::optional<std::string> refusalOf(const std::vector<InputEvent>& events)
{
    // Only RPCErrorInfo is caught; an exception of another type leaves this helper and fails the
    // test. A wrong code is recorded as a failure, yet the message is still returned for the
    // caller's comparison.
    try {
        InputEvent::validateBatch(events);
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        return error.message;
    }
    return std::nullopt;
}

} // namespace

TEST(InputEventBatch, ValidatesEachKindAtItsLimits)
{
    using Button = InputEvent::Button;
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        // An absent refusal means the batch must pass; otherwise the whole message has to match.
        std::optional<std::string> refusal;
    };
    // Limits are inclusive, so 0, 1, ±10000 and key 127 pass while -0.0001, 1.0001, 10000.5 and
    // 128 fail. NaN needs its own row because comparisons with it are false, so a check written
    // only as "below 0 or above 1" would let it through.
    const std::vector<Case> cases = {
        {"empty", {}, std::nullopt},
        {"corners", {event(InputEvent::Move{0, 0}), event(InputEvent::Down{1, 1, Button::Left}),
                        event(InputEvent::Up{1, 0, Button::Right})},
            std::nullopt},
        {"below zero", {event(InputEvent::Move{-0.0001, 0.5})}, "Invalid input coordinates."},
        {"above one", {event(InputEvent::Up{0.5, 1.0001, Button::Left})}, "Invalid input coordinates."},
        {"not a number", {event(InputEvent::Down{nan, 0.5, Button::Left})}, "Invalid input coordinates."},
        {"click counts 1 to 3", {event(InputEvent::Click{0.5, 0.5, Button::Left, 1}),
                                    event(InputEvent::Click{0.5, 0.5, Button::Left, 3})},
            std::nullopt},
        {"click count 0", {event(InputEvent::Click{0.5, 0.5, Button::Left, 0})}, "Invalid click count."},
        {"click count 4", {event(InputEvent::Click{0.5, 0.5, Button::Left, 4})}, "Invalid click count."},
        {"coordinates decide before count", {event(InputEvent::Move{2, 0}),
                                                event(InputEvent::Click{0.5, 0.5, Button::Left, 9})},
            "Invalid input coordinates."},
        {"scroll ±10000", {event(InputEvent::Scroll{0.5, 0.5, 10000, -10000})}, std::nullopt},
        {"scroll 10000.5", {event(InputEvent::Scroll{0.5, 0.5, 10000.5, 0})}, "Invalid scroll distance."},
        {"scroll infinite", {event(InputEvent::Scroll{0.5, 0.5, 0, INFINITY})}, "Invalid scroll distance."},
        {"scroll point outside", {event(InputEvent::Scroll{1.5, 0.5, 1e9, 0})}, "Invalid input coordinates."},
        {"key 127", {event(InputEvent::Key{127, true, ~0ULL})}, std::nullopt},
        {"key 128", {event(InputEvent::Key{128, false, 0})}, "Invalid key code."},
        {"focus", {event(InputEvent::Focus{})}, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(refusalOf(testCase.events), testCase.refusal);
    }
}

TEST(InputEventBatch, CountsEventsPerBatch)
{
    // 128 events is the largest batch that passes; the one added below makes 129. Focus carries no
    // values, so nothing but the count can cause the refusal.
    std::vector<InputEvent> events(128, event(InputEvent::Focus{}));
    EXPECT_EQ(refusalOf(events), std::nullopt);
    events.push_back(event(InputEvent::Focus{}));
    EXPECT_EQ(refusalOf(events), "Too many input events.");
}

TEST(InputEventBatch, BoundsTheBatchTextInUTF16Units)
{
    const auto text = [](std::string value) { return event(InputEvent::Text{std::move(value)}); };
    const std::string half(2048, 'a');
    // The limit covers the sum over the batch: 2048 + 2048 = 4096 passes, while 2048 + 2049 = 4097
    // fails although neither text is too long alone.
    EXPECT_EQ(refusalOf({text(half), text(half)}), std::nullopt);
    EXPECT_EQ(refusalOf({text(half), text(half + "b")}), "Input text is too long.");

    // An emoji outside the basic plane counts two units; "é" counts one though it is two bytes.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // 4094 + 2 = 4096 units pass, and 4095 + 2 = 4097 fail even though that text has only 4096
    // characters.
    EXPECT_EQ(refusalOf({text(std::string(4094, 'a') + emoji)}), std::nullopt);
    EXPECT_EQ(refusalOf({text(std::string(4095, 'a') + emoji)}), "Input text is too long.");
    std::string accented;
    // The finished text is 8192 bytes but 4096 units, so a limit counted in bytes would refuse it.
    for (int index = 0; index < 4096; ++index)
        accented += "\xC3\xA9";
    EXPECT_EQ(refusalOf({text(accented)}), std::nullopt);

    // The total is judged after every event, so a later bad key code wins.
    EXPECT_EQ(refusalOf({text(std::string(5000, 'a')), event(InputEvent::Key{200, true, 0})}), "Invalid key code.");
}

} // namespace InputEventBatchTests
