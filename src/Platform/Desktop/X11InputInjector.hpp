#pragma once

#include "Platform/Desktop/X11Display.hpp"
#include "Platform/InputInjector.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Platform::Desktop {

// Synthetic input through the XTEST extension on a display's connection. Keys go by keysym
// through the server's current keyboard mapping; characters it lacks are bound to spare
// keycodes while they are typed, and the mapping is restored a while after, on a thread of
// its own. With the XKB extension each spare keycode holds up to eight characters, two in each
// of the four keyboard groups, which typing selects by locking the group. A text that lacks more
// characters than the spare keycodes hold is typed in chunks, each rebinding the half of the
// places typed longest ago.
class X11InputInjector : public InputInjector {
public:
    // Pixels of scroll for one press of a wheel button.
    static constexpr int scrollStep = 40;
    // A client decodes every key it has not handled yet with the mapping of the moment it
    // handles it, so a binding stays until clients have had time to: this long after the
    // server has delivered the keys that used it before its place is bound anew, and this long
    // before it is given back.
    static constexpr std::chrono::milliseconds rebindDelay{250};
    static constexpr std::chrono::milliseconds restoreDelay{500};

    explicit X11InputInjector(std::shared_ptr<X11Display> display);
    ~X11InputInjector() override;

    bool available() const override { return hasXTest_; }
    std::optional<Frame> displayFrame(std::uint32_t display) const override;
    std::optional<Frame> windowFrame(std::uint32_t window) const override;
    void move(int x, int y, std::optional<Button> dragging) override;
    void button(int x, int y, Button button, bool down, int clickState) override;
    void scroll(std::int32_t vertical, std::int32_t horizontal) override;
    void key(std::uint16_t virtualCode, bool down) override;
    void type(std::string_view text) override;
    bool activate(std::uint32_t window) override;
    double doubleClickInterval() const override;

private:
    class Keymap;
    class GroupLock;

    void fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);
    void wheel(std::int32_t& pending, std::int32_t pixels, std::uint8_t positive, std::uint8_t negative);
    void typeChunk(Keymap& keymap, GroupLock& group, const std::vector<std::uint32_t>& keysyms, std::size_t& next);
    void awaitDelivery();
    void restoreWhenDue();

    std::shared_ptr<X11Display> display_;
    // The spare keycodes still bound after typing, and when they go back.
    std::mutex bindingsMutex_;
    std::condition_variable bindingsChanged_;
    std::set<std::uint8_t> lingering_;
    std::optional<std::chrono::steady_clock::time_point> restoreAt_;
    // When the server had delivered every key typed so far; keysUndelivered_ once more went out.
    std::chrono::steady_clock::time_point deliveredAt_;
    bool keysUndelivered_ = false;
    bool stopping_ = false;
    std::thread restorer_;
    bool hasXTest_ = false;
    bool hasXkb_ = false;
    std::int32_t pendingVertical_ = 0;
    std::int32_t pendingHorizontal_ = 0;
};

} // namespace Platform::Desktop
