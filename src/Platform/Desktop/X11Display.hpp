#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace Platform::Desktop {

// One connection to an X server, shared by screen capture and input: its monitors, its
// top-level windows and their pictures. One pixel is one point. Safe to use from any thread;
// each Grabber belongs to one thread.
class X11Display {
public:
    struct Monitor {
        // The XID of the monitor's first output; a whole screen without RandR monitors gets 1.
        std::uint32_t id = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    struct Window {
        std::uint32_t id = 0;
        // The class part of WM_CLASS.
        std::string appName;
        std::string title;
        // Relative to the root window, without the window manager's frame.
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool mapped = false;
        // A normal (or untyped) window that is not hidden.
        bool normalLayer = false;
        std::optional<std::int64_t> pid;
    };

    // Tightly packed BGRA; the alpha bytes mean nothing.
    struct Pixels {
        std::span<const std::uint8_t> bgra;
        int width = 0;
        int height = 0;
    };

    // Connects to `name`, or to $DISPLAY without one, presenting the MIT-MAGIC-COOKIE-1
    // `cookie` when given. Throws std::runtime_error when no X server answers or it lacks the
    // extensions capture needs.
    static std::shared_ptr<X11Display> open(const std::optional<std::string>& name = std::nullopt,
        const std::optional<std::string>& cookie = std::nullopt);
    // Whether an X server answers at `name` (with its usual authority), asking for no
    // extension; the connection is closed again.
    static bool answers(const std::string& name);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // The primary monitor first.
    std::vector<Monitor> monitors() const;
    // Managed windows front to back; without a window manager the mapped children of the root
    // that carry WM_CLASS.
    std::vector<Window> windows() const;
    // The window's current state; absent once it is destroyed.
    std::optional<Window> window(std::uint32_t id) const;

    // Grabs pictures at one size after another into one shared memory segment.
    class Grabber {
    public:
        enum class Result { Grabbed, Skipped, Gone };
        ~Grabber();
        Grabber(const Grabber&) = delete;
        Grabber& operator=(const Grabber&) = delete;

        // The root window's area at (x, y) of width × height.
        Result grabArea(int x, int y, int width, int height, bool withCursor);
        // The window's own contents: Skipped while it is unmapped, Gone once destroyed.
        Result grabWindow(std::uint32_t window, bool withCursor);
        // The last picture grabbed, valid until the next grab.
        Pixels pixels() const { return Pixels{picture_, width_, height_}; }

    private:
        friend class X11Display;
        struct Segment;
        explicit Grabber(std::shared_ptr<const X11Display> display);
        bool grabDrawable(std::uint32_t drawable, int x, int y, int width, int height);
        void drawCursor(int originX, int originY);

        std::shared_ptr<const X11Display> display_;
        std::unique_ptr<Segment> segment_;
        // Without shared memory the picture lives here.
        std::vector<std::uint8_t> copy_;
        std::span<std::uint8_t> picture_;
        int width_ = 0;
        int height_ = 0;
    };

    std::unique_ptr<Grabber> grabber() const;

    // For the other layers over the same connection (input): the raw connection, its screen and
    // root window, atoms by name and a window's raw property, absent when it lacks it.
    xcb_connection_t* connection() const;
    int screenNumber() const;
    std::uint32_t root() const;
    std::uint32_t atom(const std::string& name) const;
    std::optional<std::string> property(std::uint32_t window, std::uint32_t name, std::uint32_t type) const;
    // Another raw connection to the same server with the same authority, for a stream that
    // would hold this one up. Never null; test it with xcb_connection_has_error and free it
    // with xcb_disconnect.
    xcb_connection_t* connectAgain() const;

private:
    struct Connection;
    explicit X11Display(std::unique_ptr<Connection> connection);
    std::optional<Window> describe(std::uint32_t id) const;

    std::unique_ptr<Connection> connection_;
    std::weak_ptr<const X11Display> self_;
};

} // namespace Platform::Desktop
