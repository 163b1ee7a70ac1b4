#pragma once

#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11KeymapFetches.hpp"
#include "Platform/InputInjector.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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
//
// A client decodes every key it has not handled yet with the mapping it fetches after being
// told of a change, so a binding stays until the client reading the keys (the focus window's)
// has fetched the mapping they were typed with, as the RECORD extension shows, or for
// fetchWait when it does not. Without RECORD a binding stays for rebindDelay instead.
class X11InputInjector : public InputInjector {
public:
    // Pixels of scroll for one press of a wheel button.
    static constexpr int scrollStep = 40;
    // Counted from the moment the server has delivered the keys that used a binding: how long
    // the reader may take to fetch the mapping before its place is bound anew or given back,
    // how long it stays without RECORD before it is bound anew, and how long at least before
    // it is given back.
    static constexpr std::chrono::milliseconds fetchWait{2000};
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
    void typeChunk(Keymap& keymap, GroupLock& group, const std::vector<std::uint32_t>& keysyms, std::size_t& next,
        std::optional<std::uint32_t> reader);
    void awaitDelivery();
    std::optional<std::uint32_t> focusedWindow() const;
    void awaitFetch(std::optional<std::uint32_t> reader);
    void restoreWhenDue();
    void commit(Keymap& keymap);

    std::shared_ptr<X11Display> display_;
    // The spare keycodes still bound after typing, and when they go back.
    std::mutex bindingsMutex_;
    std::condition_variable bindingsChanged_;
    std::set<std::uint8_t> lingering_;
    std::optional<std::chrono::steady_clock::time_point> restoreAt_;
    // Whose fetch the restore waits for, and for how long at most.
    std::optional<std::uint32_t> restoreReader_;
    std::chrono::steady_clock::time_point restoreDeadline_;
    // The requests that changed the keyboard mapping, for fetches_.
    std::uint64_t changesSent_ = 0;
    std::unique_ptr<X11KeymapFetches> fetches_;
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
