/*
 * Checks XTestInputService without an X server: a recording injector writes down each action as a
 * line of text, and the tests compare that log with the expected lines. Desk joins the service to
 * the injector, a clock moved by hand and switches for local execution and the screen lock, which
 * a test may change after the service is built. Most tests send batches through apply and then
 * read the log; the refusals also check that it stayed empty. The last tests build the service
 * directly, to give it a proxy client or no injector at all.
 */
#include "Ambrel/Screen/XTestInputService.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "RecordingInputInjector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace XTestInputServiceTests {

namespace {

using Ambrel::Screen::XTestInputService;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenTarget;
using Button = InputEvent::Button;
using testing::ElementsAreArray;

// The modifier flag that the service turns into key 55; the tables below expect that key to go
// down before the key that carries the flag.
constexpr std::uint64_t command = 0x100000;
constexpr std::uint32_t windowId = 77;

InputEvent move(double x, double y) { return {InputEvent::Move{x, y}}; }
InputEvent down(double x, double y, Button button = Button::Left) { return {InputEvent::Down{x, y, button}}; }
InputEvent up(double x, double y, Button button = Button::Left) { return {InputEvent::Up{x, y, button}}; }
InputEvent click(double x, double y, std::int64_t count) { return {InputEvent::Click{x, y, Button::Left, count}}; }
// Scrolls at the target's origin, so the log shows a move there ahead of the scroll.
InputEvent scroll(double dx, double dy) { return {InputEvent::Scroll{0, 0, dx, dy}}; }
InputEvent key(std::uint16_t code, bool isDown, std::uint64_t modifiers = 0)
{
    return {InputEvent::Key{code, isDown, modifiers}};
}
InputEvent text(std::string value) { return {InputEvent::Text{std::move(value)}}; }
InputEvent focus() { return {InputEvent::Focus{}}; }

// A display of 1001 × 1001 pixels at (100, 50), so that 0.005 is 5 pixels, and one window.
struct Desk {
    std::shared_ptr<TestSupport::RecordingInputInjector> injector
        = std::make_shared<TestSupport::RecordingInputInjector>();
    // The service keeps a pointer to this clock and callbacks that capture the Desk, so a Desk
    // must stay where it was built. The service is declared last because its initializer uses the
    // members above it.
    TestSupport::ManualUptimeClock uptime;
    bool localExecution = true;
    // Three states: locked, unlocked, or empty when there is no answer.
    std::optional<bool> locked = false;
    XTestInputService service;

    Desk()
        : service(XTestInputService::Options{injector,
              [this] {
                  if (!localExecution)
                      throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Local execution is off");
              },
              [] { return false; }, [this] { return locked; }, &uptime})
    {
        // Both kinds of target have an origin away from 0,0, so a service that forgot to add it
        // would show in the log.
        injector->displays[1] = {100, 50, 1001, 1001};
        injector->windows[windowId] = {10, 20, 300, 200};
    }
};

struct Batch {
    // Seconds that pass before the batch.
    double after = 0;
    // Events of one batch share a clock reading, as the time moves only between batches.
    std::vector<InputEvent> events;
    ScreenTarget target = ScreenTarget::display(1);
};

} // namespace

TEST(XTestInputService, PostsWhatEachBatchAsks)
{
    const auto window = ScreenTarget::window(windowId);
    struct Case {
        std::string name;
        std::vector<Batch> batches;
        std::vector<std::string> log;
    };
    // The number after state is the click count. Presses at 100, 105, 110 and 115 give 1, 2, 3 and
    // 3: each is measured from the press before it, since 110 is already 10 pixels from the first,
    // and the count stops at 3. A scroll line gives the vertical amount first, so dx 2.5 and dy
    // -2.5 read "scroll -3 3". In the modifier case, key 0 goes up with only the command flag
    // left, so key 56 is released before it, while key 55 stays down until its own event.
    const std::vector<Case> cases{
        {"corners hit the first and last pixel", {{0, {move(0, 0), move(1, 1)}}},
            {"move 100,50", "move 1100,1050"}},
        {"presses 5 points apart count up to 3",
            {{0, {down(0, 0), up(0, 0)}}, {0.1, {down(0.005, 0), up(0.005, 0)}},
                {0.1, {down(0.01, 0), up(0.01, 0)}}, {0.1, {down(0.015, 0)}}},
            {"down left 100,50 state 1", "up left 100,50 state 1", "down left 105,50 state 2",
                "up left 105,50 state 2", "down left 110,50 state 3", "up left 110,50 state 3",
                "down left 115,50 state 3"}},
        {"a press 7 points away starts again", {{0, {down(0, 0), up(0, 0)}}, {0.1, {down(0.007, 0)}}},
            {"down left 100,50 state 1", "up left 100,50 state 1", "down left 107,50 state 1"}},
        {"a late press starts again", {{0, {down(0, 0), up(0, 0)}}, {0.41, {down(0, 0)}}},
            {"down left 100,50 state 1", "up left 100,50 state 1", "down left 100,50 state 1"}},
        {"the other button starts again", {{0, {down(0, 0), up(0, 0)}}, {0.1, {down(0, 0, Button::Right)}}},
            {"down left 100,50 state 1", "up left 100,50 state 1", "down right 100,50 state 1"}},
        {"a triple click moves, then counts its pairs", {{0, {click(0, 0, 3)}}},
            {"move 100,50", "down left 100,50 state 1", "up left 100,50 state 1", "down left 100,50 state 2",
                "up left 100,50 state 2", "down left 100,50 state 3", "up left 100,50 state 3"}},
        {"a move with left held drags", {{0, {down(0, 0), move(0.1, 0), up(0.1, 0), move(0.2, 0)}}},
            {"down left 100,50 state 1", "move 200,50 drag left", "up left 200,50 state 1", "move 300,50"}},
        {"scrolls round halves away from zero", {{0, {scroll(2.5, -2.5)}}}, {"move 100,50", "scroll -3 3"}},
        {"a window is activated once, and again on focus",
            {{0, {key(0, true), key(0, false), focus(), text("hi"), text("")}, window}},
            {"activate 77", "key 0 down", "key 0 up", "activate 77", "type hi"}},
        {"moves, ups and scrolls never activate", {{0, {move(0, 0), up(0, 0), scroll(0, 1)}, window}},
            {"move 10,20", "up left 10,20 state 1", "move 10,20", "scroll 1 0"}},
        {"modifier flags press and release their keys first",
            {{0, {key(0, true, command | 0x20000), key(0, false, command), key(55, false, 0)}}},
            {"key 56 down", "key 55 down", "key 0 down", "key 56 up", "key 0 up", "key 55 up"}},
    };
    for (const auto& c : cases) {
        // A new Desk for each case, as held keys, click counts and the activated window live on in
        // the service between batches.
        Desk desk;
        for (const auto& batch : c.batches) {
            // Waiting is simulated: 0.1 seconds keeps a click sequence going, 0.41 ends it.
            desk.uptime.time += batch.after;
            desk.service.apply(batch.events, batch.target);
        }
        EXPECT_THAT(desk.injector->log, ElementsAreArray(c.log)) << c.name;
    }
}

TEST(XTestInputService, ReleasesHeldKeysInOrderThenButtons)
{
    Desk desk;
    // The log of this batch would start with key 55, pressed for the command flag, although no
    // event names it. It is cleared so that only the releases are compared.
    desk.service.apply({key(12, true, command), key(0, true, command), down(0.5, 0.5, Button::Right)},
        ScreenTarget::display(1));
    desk.injector->log.clear();
    desk.service.releaseAll();
    // The modifier goes up after the keys it was held for, and the button comes last. It is
    // released where it was pressed: 100 + 0.5 × 1000 = 600 and 50 + 0.5 × 1000 = 550.
    EXPECT_THAT(desk.injector->log, ElementsAreArray({"key 0 up", "key 12 up", "key 55 up", "up right 600,550 state 1"}));

    // Nothing is held any more, and the next press starts a new click count.
    desk.injector->log.clear();
    desk.service.releaseAll();
    desk.service.apply({down(0.5, 0.5)}, ScreenTarget::display(1));
    EXPECT_THAT(desk.injector->log, ElementsAreArray({"down left 600,550 state 1"}));
}

TEST(XTestInputService, RefusesBeforePostingAnything)
{
    struct Case {
        std::string name;
        std::function<void(Desk&)> arrange;
        std::vector<InputEvent> events;
        ScreenTarget target;
        RPCErrorInfo error;
    };
    const std::vector<InputEvent> oneKey{key(0, true)};
    // Each case breaks one condition and leaves the others as Desk sets them, so the error can be
    // traced to that condition. Window 999 counts as destroyed because the injector has no entry
    // for it.
    const std::vector<Case> cases{
        {"local execution off", [](Desk& desk) { desk.localExecution = false; }, oneKey, ScreenTarget::display(1),
            {RPCErrorInfo::Code::Forbidden, "Local execution is off"}},
        {"129 events", [](Desk&) {}, std::vector<InputEvent>(129, move(0, 0)), ScreenTarget::display(1),
            {RPCErrorInfo::Code::Invalid, "Too many input events."}},
        {"no XTest", [](Desk& desk) { desk.injector->hasXTest = false; }, oneKey, ScreenTarget::display(1),
            {RPCErrorInfo::Code::Forbidden,
                "Accessibility permission hasn't been granted on the Mac, so remote control is unavailable"}},
        {"locked", [](Desk& desk) { desk.locked = true; }, oneKey, ScreenTarget::display(1),
            {RPCErrorInfo::Code::Unavailable, "The remote Mac is locked. Unlock macOS and reopen Desktop."}},
        {"destroyed window", [](Desk&) {}, oneKey, ScreenTarget::window(999),
            {RPCErrorInfo::Code::NotFound, "The target window has closed"}},
    };
    for (const auto& c : cases) {
        Desk desk;
        c.arrange(desk);
        try {
            desk.service.apply(c.events, c.target);
            // Doesn't end the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // Covers activation as well: a refused batch may not even bring its window to the front.
        EXPECT_TRUE(desk.injector->log.empty()) << c.name;
    }
}

TEST(XTestInputService, EmptyBatchPassesAndPostsNothing)
{
    Desk desk;
    // No answer about the lock doesn't matter here, since there are no events to post.
    desk.locked = std::nullopt;
    EXPECT_NO_THROW(desk.service.apply({}, ScreenTarget::display(1)));
    EXPECT_TRUE(desk.injector->log.empty());
}

TEST(XTestInputService, OnePixelWideTargetMapsEveryXToItsOrigin)
{
    Desk desk;
    desk.injector->windows[5] = {40, 0, 1, 10};
    // Positions are scaled by the width less one, here 0, so 0, 0.7 and 1 each give 40 + 0.
    desk.service.apply({move(0, 0), move(0.7, 0), move(1, 0)}, ScreenTarget::window(5));
    EXPECT_THAT(desk.injector->log, ElementsAreArray({"move 40,0", "move 40,0", "move 40,0"}));
}

TEST(XTestInputService, ClientWorkingThroughProxyHasNoPermission)
{
    auto injector = std::make_shared<TestSupport::RecordingInputInjector>();
    // The third option reports a proxy client. That alone takes the permission away, although the
    // injector is there and the screen is unlocked.
    XTestInputService service(XTestInputService::Options{injector, {}, [] { return true; }, [] { return false; }});
    EXPECT_FALSE(service.hasInputPermissions());
    EXPECT_FALSE(service.activateWindow(windowId));
    EXPECT_TRUE(injector->log.empty());
}

TEST(XTestInputService, WithoutADisplayThereIsNoPermissionAndInputIsRefused)
{
    // A null injector stands for a machine without a display. Queries answer false and input
    // throws, but releaseAll must return quietly, as there is nothing to release.
    XTestInputService service(XTestInputService::Options{nullptr, {}, [] { return false; }, [] { return false; }});
    EXPECT_FALSE(service.hasInputPermissions());
    EXPECT_FALSE(service.activateWindow(windowId));
    EXPECT_THROW(service.apply({key(0, true)}, ScreenTarget::display(1)), RPCErrorInfo);
    EXPECT_NO_THROW(service.releaseAll());
}

} // namespace XTestInputServiceTests
