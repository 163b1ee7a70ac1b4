#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace Platform::Desktop {

// Opens an XCB connection to `name` ($DISPLAY when null) presenting the MIT-MAGIC-COOKIE-1
// `cookie`, or the $XAUTHORITY entry without one; `screen` receives the screen number. Never
// null; test it with xcb_connection_has_error and free it with xcb_disconnect.
xcb_connection_t* connectToXServer(const char* name, const std::optional<std::string>& cookie, int* screen);

// A plain connection to the first screen of an X server, to read its size and to read or
// set one number on its root window. Unlike X11Display it changes nothing on connecting.
// Root properties last as long as the server does not reset, which it does once its last
// client leaves; whoever sets a mark keeps its connection open. Not thread-safe.
class XServerRoot {
public:
    // Connects to `name` (":3") presenting the MIT-MAGIC-COOKIE-1 `cookie`, or the
    // $XAUTHORITY entry without one. Absent when the server does not answer or refuses us.
    static std::unique_ptr<XServerRoot> connect(const std::string& name, const std::optional<std::string>& cookie);
    ~XServerRoot();
    XServerRoot(const XServerRoot&) = delete;
    XServerRoot& operator=(const XServerRoot&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // Whether a monitor of the screen shows something: RandR names one with an output that is
    // on. A server without RandR has its one screen on. Absent when the query fails.
    std::optional<bool> hasActiveMonitor() const;

    // The 32-bit CARDINAL in the root property `name`; absent when it is not set.
    std::optional<std::uint32_t> mark(const std::string& name) const;
    // Sets the root property `name` to the one CARDINAL `value`. False when the server
    // refused it or the connection broke.
    bool setMark(const std::string& name, std::uint32_t value);

private:
    explicit XServerRoot(xcb_connection_t* connection);
    std::uint32_t atom(const std::string& name, bool create) const;

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    int width_ = 0;
    int height_ = 0;
};

} // namespace Platform::Desktop
