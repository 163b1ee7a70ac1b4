/*
 * Replays a remote viewer's input events on this computer through an injector. A batch is first
 * checked as a whole, then its target's frame is read once, and each event is mapped from
 * fractions of that frame to pixels and posted in order. Along the way the service remembers the
 * held keys, buttons and modifiers, the last point and the last window it activated. That memory
 * drives drags, click counting and focus, and it lets releaseAll undo whatever is still pressed.
 */
#include "Ambrel/Screen/XTestInputService.hpp"

#include "Ambrel/Screen/ConsoleScreenLock.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Ambrel::Screen {

namespace {

using AmbrelProtocol::InputEvent;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenTarget;
using InjectorButton = Platform::InputInjector::Button;

constexpr double maxClickDistance = 6;
constexpr int maxClickCount = 3;

// The event flags of the modifiers and the virtual keys that hold them.
struct ModifierKey {
    // For example, flags 0x120000 mean shift and command, held by keys 56 and 55.
    std::uint64_t flag = 0;
    std::uint16_t code = 0;
};
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {0x20000, 56}, // shift
    {0x40000, 59}, // control
    {0x80000, 58}, // option
    {0x100000, 55}, // command
}};

// Any button other than Right is posted as Left.
InjectorButton injectorButton(InputEvent::Button button)
{
    return button == InputEvent::Button::Right ? InjectorButton::Right : InjectorButton::Left;
}

int pixel(double coordinate)
{
    return static_cast<int>(std::lround(coordinate));
}

// Halves away from zero, within the range of a signed 32-bit wheel.
std::int32_t wheelPixels(double distance)
{
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined: 3e9 becomes 2147483647.
    const double rounded = std::round(distance);
    return static_cast<std::int32_t>(std::clamp(rounded, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
        static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Gathers the call operators of several lambdas into one object, so std::visit picks the handler
// by the action's type. An action that no handler accepts does not compile.
template <typename... Handlers>
struct InputEventVisitor : Handlers... {
    using Handlers::operator()...;
};
// Older compilers deduce no aggregate's arguments on their own.
template <typename... Handlers>
InputEventVisitor(Handlers...) -> InputEventVisitor<Handlers...>;

} // namespace

XTestInputService::XTestInputService(Options options)
    : options_(std::move(options))
{
    if (!options_.consoleLocked)
        options_.consoleLocked = [] { return isConsoleScreenLocked(); };
    if (!options_.uptime)
        options_.uptime = &Platform::systemUptimeClock();
}

bool XTestInputService::hasInputPermissions() const
{
    // Without a clientUsesProxy function, input counts as going to this computer.
    if (!options_.injector || (options_.clientUsesProxy && options_.clientUsesProxy()))
        return false;
    return options_.injector->available();
}

// Throws before any event is posted, so a refused batch leaves no key half pressed. Passing also
// proves that the injector exists, which targetFrame and the posting methods rely on without
// checking.
void XTestInputService::checkPreconditions(const std::vector<InputEvent>& events) const
{
    if (options_.requireLocalExecution)
        options_.requireLocalExecution();
    InputEvent::validateBatch(events);
    if (!hasInputPermissions()) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden,
            "Accessibility permission hasn't been granted on the Mac, so remote control is unavailable");
    }
    // Only an answer of true refuses the batch.
    if (options_.consoleLocked() == true)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The remote Mac is locked. Unlock macOS and reopen Desktop.");
}

std::optional<Platform::InputInjector::Frame> XTestInputService::targetFrame(const ScreenTarget& target) const
{
    if (target.kind == ScreenTarget::Kind::Window)
        return options_.injector->windowFrame(target.id);
    return options_.injector->displayFrame(target.id);
}

void XTestInputService::apply(const std::vector<InputEvent>& events, ScreenTarget target)
{
    checkPreconditions(events);
    // Read once, so every event of the batch maps to the same rectangle even if the window moves
    // meanwhile.
    const auto frame = targetFrame(target);
    if (!frame)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "The target window has closed");

    // x = 1 lands on the last pixel column, not beyond it.
    auto pointOf = [&frame](double x, double y) {
        // With a frame at x 100 and 800 wide, 0.5 gives 100 + 799 * 0.5 = 499.5, posted as pixel
        // 500, and 1 gives 899. Values outside 0 to 1 land on the edge, and an empty frame gives
        // its origin.
        return Point{frame->x + std::max(frame->width - 1, 0) * std::clamp(x, 0.0, 1.0),
            frame->y + std::max(frame->height - 1, 0) * std::clamp(y, 0.0, 1.0)};
    };
    // Down, Click, Key and Text bring the target window forward first, since they act on the
    // active window; Move, Up and Scroll leave the focus as it is.
    const InputEventVisitor post{
        [&](const InputEvent::Move& move) { moveTo(pointOf(move.x, move.y), buttonDown_); },
        [&](const InputEvent::Down& down) {
            focusIfNeeded(target);
            press(pointOf(down.x, down.y), down.button);
        },
        [&](const InputEvent::Up& up) { lift(pointOf(up.x, up.y), up.button); },
        [&](const InputEvent::Click& click) {
            focusIfNeeded(target);
            clickAt(pointOf(click.x, click.y), click.button, click.count);
        },
        [&](const InputEvent::Scroll& scroll) { scrollAt(pointOf(scroll.x, scroll.y), scroll.dx, scroll.dy); },
        [&](const InputEvent::Key& pressed) {
            focusIfNeeded(target);
            key(pressed);
        },
        [&](const InputEvent::Text& text) {
            focusIfNeeded(target);
            if (!text.text.empty())
                options_.injector->type(text.text);
        },
        [&](const InputEvent::Focus&) { focus(target); },
    };
    for (const auto& event : events)
        std::visit(post, event.action);
}

void XTestInputService::moveTo(Point point, std::optional<InputEvent::Button> dragging)
{
    lastPoint_ = point;
    std::optional<InjectorButton> held;
    if (dragging)
        held = injectorButton(*dragging);
    options_.injector->move(pixel(point.x), pixel(point.y), held);
}

void XTestInputService::press(Point point, InputEvent::Button button)
{
    // The button is recorded before posting, so later moves count as drags and releaseAll knows to
    // lift it.
    buttonDown_ = button;
    heldButtons_.insert(button);
    clickCount_ = nextClickCount(point, button);
    lastPoint_ = point;
    options_.injector->button(pixel(point.x), pixel(point.y), injectorButton(button), true, clickCount_);
}

// Continues a click series only for the same button, pressed within the injector's double-click
// interval of its last release and at most 6 pixels away. An offset of 3 and 4 is 5 pixels and
// continues; 5 and 4 is about 6.4 and starts again at 1. Quick presses in place count 1, 2, 3, 3.
int XTestInputService::nextClickCount(Point point, InputEvent::Button button) const
{
    if (!lastUp_ || lastUp_->button != button)
        return 1;
    if (options_.uptime->now() - lastUp_->time > options_.injector->doubleClickInterval())
        return 1;
    if (std::hypot(point.x - lastUp_->point.x, point.y - lastUp_->point.y) > maxClickDistance)
        return 1;
    return std::min(clickCount_ + 1, maxClickCount);
}

void XTestInputService::lift(Point point, InputEvent::Button button)
{
    heldButtons_.erase(button);
    // If another button is still held, moves go on as a drag with that one: lifting Right while
    // Left is down leaves Left dragging.
    buttonDown_ = heldButtons_.empty() ? std::nullopt : std::optional(*heldButtons_.begin());
    lastPoint_ = point;
    // The release carries the same click count as its press, so the pair belongs together.
    options_.injector->button(pixel(point.x), pixel(point.y), injectorButton(button), false, clickCount_);
    lastUp_ = Release{options_.uptime->now(), point, button};
}

void XTestInputService::clickAt(Point point, InputEvent::Button button, std::int64_t count)
{
    moveTo(point, std::nullopt);
    // A count of 0 gives one click and 5 gives three, posted as complete press and release pairs
    // numbered 1, 2, 3. As each pair is closed here, nothing is added to the held buttons.
    const int clicks = static_cast<int>(std::clamp<std::int64_t>(count, 1, maxClickCount));
    for (int state = 1; state <= clicks; ++state) {
        options_.injector->button(pixel(point.x), pixel(point.y), injectorButton(button), true, state);
        options_.injector->button(pixel(point.x), pixel(point.y), injectorButton(button), false, state);
    }
}

void XTestInputService::scrollAt(Point point, double dx, double dy)
{
    moveTo(point, std::nullopt);
    // The injector takes the vertical distance first.
    options_.injector->scroll(wheelPixels(dy), wheelPixels(dx));
}

void XTestInputService::key(const InputEvent::Key& key)
{
    if (key.down)
        heldKeys_.insert(key.code);
    else
        heldKeys_.erase(key.code);
    // Modifiers must be settled before the key itself is posted, or the key would arrive with the
    // previous combination.
    syncModifiers(key.modifiers, key.code);
    options_.injector->key(key.code, key.down);
}

// The flags arrive with each key, while X reads the modifiers from the keys held: press or
// release the modifier keys first so that the server's state matches the flags.
void XTestInputService::syncModifiers(std::uint64_t modifiers, std::uint16_t pressedCode)
{
    for (const auto& modifier : modifierKeys) {
        const bool wanted = (modifiers & modifier.flag) != 0;
        const bool held = (modifierFlags_ & modifier.flag) != 0;
        // Only differences are posted: going from 0x120000 to 0x20000 releases key 55 and leaves
        // 56 down. A modifier that is itself the key of this event is left out because key() posts
        // it right afterwards; otherwise it would be sent twice.
        if (wanted != held && modifier.code != pressedCode)
            options_.injector->key(modifier.code, wanted);
    }
    modifierFlags_ = modifiers;
}

void XTestInputService::focusIfNeeded(const ScreenTarget& target)
{
    // Display targets have no window to raise. Remembering the last window means that a run of
    // keys to the same one activates it once, not at every event.
    if (target.kind != ScreenTarget::Kind::Window || lastActivatedWindow_ == target.id)
        return;
    lastActivatedWindow_ = target.id;
    activateWindow(target.id);
}

void XTestInputService::focus(const ScreenTarget& target)
{
    // Forgetting the window forces an activation even if it was the last one. For a display target
    // this only clears the memory, so the next window event activates again.
    lastActivatedWindow_.reset();
    focusIfNeeded(target);
}

bool XTestInputService::activateWindow(std::uint32_t window)
{
    // Checks for itself and answers false, where apply would throw.
    if (!options_.injector || (options_.clientUsesProxy && options_.clientUsesProxy()))
        return false;
    return options_.injector->activate(window);
}

void XTestInputService::releaseAll()
{
    // Collecting codes in a set releases a modifier once even when it is known both as a held key
    // and from the flags. With nothing held, the injector is not touched.
    std::set<std::uint16_t> keys = heldKeys_;
    for (const auto& modifier : modifierKeys) {
        if (modifierFlags_ & modifier.flag)
            keys.insert(modifier.code);
    }
    for (const std::uint16_t code : keys)
        options_.injector->key(code, false);
    // Buttons are lifted at the last point used, so the release does not jump elsewhere on the
    // screen.
    for (const auto button : heldButtons_)
        options_.injector->button(pixel(lastPoint_.x), pixel(lastPoint_.y), injectorButton(button), false, 1);
    heldKeys_.clear();
    heldButtons_.clear();
    buttonDown_.reset();
    modifierFlags_ = 0;
    // Clearing the series and the window makes the next press count as 1 and the next window event
    // activate its target anew.
    lastUp_.reset();
    clickCount_ = 1;
    lastActivatedWindow_.reset();
}

} // namespace Ambrel::Screen
