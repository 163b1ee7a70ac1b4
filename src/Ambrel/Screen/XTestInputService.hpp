#pragma once

#include "Ambrel/Screen/InputService.hpp"
#include "Platform/InputInjector.hpp"
#include "Platform/Uptime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Ambrel::Screen {

// Drives the desktop's mouse and keyboard for a remote viewer. Keeps what a real user's input
// would carry: the held keys and buttons, the pointer's last point, the click count of a double
// or triple click and the window brought forward last. Used on the main strand only.
class XTestInputService : public InputService {
public:
    struct Options {
        // Absent without a display to post to: then no input is allowed.
        std::shared_ptr<Platform::InputInjector> injector;
        // Throws RPCErrorInfo when this computer does not run work itself; absent: always runs.
        std::function<void()> requireLocalExecution;
        // Whether a Client works through its Proxy, which then takes the input instead.
        std::function<bool()> clientUsesProxy;
        // Whether the console is locked; absent when unknown. By default logind is asked.
        std::function<std::optional<bool>()> consoleLocked;
        // By default the system's.
        const Platform::UptimeClock* uptime = nullptr;
    };

    explicit XTestInputService(Options options);

    bool hasInputPermissions() const override;
    void apply(const std::vector<AmbrelProtocol::InputEvent>& events, AmbrelProtocol::ScreenTarget target) override;
    void releaseAll() override;

    // Brings the window forward; false when that is not possible here.
    bool activateWindow(std::uint32_t window);

private:
    struct Point {
        double x = 0;
        double y = 0;
    };
    struct Release {
        double time = 0;
        Point point;
        AmbrelProtocol::InputEvent::Button button = AmbrelProtocol::InputEvent::Button::Left;
    };
    void checkPreconditions(const std::vector<AmbrelProtocol::InputEvent>& events) const;
    std::optional<Platform::InputInjector::Frame> targetFrame(const AmbrelProtocol::ScreenTarget& target) const;
    void focusIfNeeded(const AmbrelProtocol::ScreenTarget& target);
    void focus(const AmbrelProtocol::ScreenTarget& target);
    void press(Point point, AmbrelProtocol::InputEvent::Button button);
    void lift(Point point, AmbrelProtocol::InputEvent::Button button);
    void clickAt(Point point, AmbrelProtocol::InputEvent::Button button, std::int64_t count);
    void scrollAt(Point point, double dx, double dy);
    void key(const AmbrelProtocol::InputEvent::Key& key);
    void moveTo(Point point, std::optional<AmbrelProtocol::InputEvent::Button> dragging);
    void syncModifiers(std::uint64_t modifiers, std::uint16_t pressedCode);
    int nextClickCount(Point point, AmbrelProtocol::InputEvent::Button button) const;

    Options options_;
    std::uint64_t modifierFlags_ = 0;
    std::optional<AmbrelProtocol::InputEvent::Button> buttonDown_;
    std::set<std::uint16_t> heldKeys_;
    std::set<AmbrelProtocol::InputEvent::Button> heldButtons_;
    Point lastPoint_;
    int clickCount_ = 1;
    std::optional<Release> lastUp_;
    std::optional<std::uint32_t> lastActivatedWindow_;
};

} // namespace Ambrel::Screen
