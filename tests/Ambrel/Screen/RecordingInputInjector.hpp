/*
 * Stands in for the platform's input injection and uptime in tests. Calls that would post input
 * append a text line to one shared log, so a test can compare both the events and their order.
 * Queries are answered from public fields that the test fills in beforehand, and they leave no
 * line in the log.
 */
#pragma once

#include "Platform/InputInjector.hpp"
#include "Platform/Uptime.hpp"

#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// Writes down each synthetic event as one line of text instead of posting it.
class RecordingInputInjector : public Platform::InputInjector {
public:
    bool hasXTest = true;
    // An id without an entry here or in `windows` counts as nonexistent, and its frame query
    // returns nullopt.
    std::map<std::uint32_t, Frame> displays;
    std::map<std::uint32_t, Frame> windows;
    double interval = 0.4;
    std::vector<std::string> log;

    bool available() const override { return hasXTest; }
    std::optional<Frame> displayFrame(std::uint32_t display) const override { return find(displays, display); }
    std::optional<Frame> windowFrame(std::uint32_t window) const override { return find(windows, window); }

    void move(int x, int y, std::optional<Button> dragging) override
    {
        // A left drag to 3,4 gives "move 3,4 drag left"; without a button the line ends after the
        // point.
        log.push_back("move " + point(x, y) + (dragging ? " drag " + name(*dragging) : ""));
    }
    void button(int x, int y, Button button, bool down, int clickState) override
    {
        log.push_back(std::string(down ? "down " : "up ") + name(button) + " " + point(x, y) + " state "
            + std::to_string(clickState));
    }
    void scroll(std::int32_t vertical, std::int32_t horizontal) override
    {
        log.push_back("scroll " + std::to_string(vertical) + " " + std::to_string(horizontal));
    }
    void key(std::uint16_t virtualCode, bool down) override
    {
        log.push_back("key " + std::to_string(virtualCode) + (down ? " down" : " up"));
    }
    void type(std::string_view text) override { log.push_back("type " + std::string(text)); }
    bool activate(std::uint32_t window) override
    {
        // Logged before the lookup, so a failed activation of an unknown window leaves a line too.
        log.push_back("activate " + std::to_string(window));
        return windows.contains(window);
    }
    double doubleClickInterval() const override { return interval; }

private:
    static std::optional<Frame> find(const std::map<std::uint32_t, Frame>& frames, std::uint32_t id)
    {
        const auto it = frames.find(id);
        return it == frames.end() ? std::nullopt : std::optional(it->second);
    }
    static std::string point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
    // Any button other than Left is written as "right".
    static std::string name(Button button) { return button == Button::Left ? "left" : "right"; }
};

// An uptime that moves only when the test sets it.
class ManualUptimeClock : public Platform::UptimeClock {
public:
    double time = 100;
    double now() const override { return time; }
};

} // namespace TestSupport
