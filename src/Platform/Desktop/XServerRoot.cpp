/*
 * Holds one connection to an X server and the root window of its first screen, and reads or writes
 * small facts there. The connection is opened and checked first, and only a working one is wrapped
 * in an object, which closes it when destroyed. Marks are 32-bit properties on the root window,
 * found through the atom of their name, and they are read and written in blocking round trips.
 */
#include "Platform/Desktop/XServerRoot.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Platform::Desktop {

// Hands back a connection even on failure, which the caller has to check and disconnect. The
// strings are local copies because the auth struct takes writable pointers.
xcb_connection_t* connectToXServer(const char* name, const std::optional<std::string>& cookie, int* screen)
{
    if (!cookie)
        return xcb_connect(name, screen);
    std::string protocol = "MIT-MAGIC-COOKIE-1";
    std::string data = *cookie;
    xcb_auth_info_t auth{static_cast<int>(protocol.size()), protocol.data(), static_cast<int>(data.size()), data.data()};
    return xcb_connect_to_display_with_auth_info(name, &auth, screen);
}

std::unique_ptr<XServerRoot> XServerRoot::connect(const std::string& name, const std::optional<std::string>& cookie)
{
    xcb_connection_t* connection = connectToXServer(name.c_str(), cookie, nullptr);
    // Checked before construction, as a failed connection has no setup for the constructor to
    // read.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XServerRoot>(new XServerRoot(connection));
}

XServerRoot::XServerRoot(xcb_connection_t* connection)
    : connection_(connection)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
}

XServerRoot::~XServerRoot()
{
    xcb_disconnect(connection_);
}

// Without create, a name the server does not know gives XCB_ATOM_NONE, as does a failed request.
std::uint32_t XServerRoot::atom(const std::string& name, bool create) const
{
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_intern_atom_reply(connection_,
        xcb_intern_atom(connection_, create ? 0 : 1, static_cast<std::uint16_t>(name.size()), name.c_str()), &error);
    std::free(error);
    const std::uint32_t atom = reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

std::optional<bool> XServerRoot::hasActiveMonitor() const
{
    // This reply belongs to the connection's cache, so it is not freed.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!randr || !randr->present)
        return true;
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), &error);
    std::free(error);
    if (!reply)
        return std::nullopt;
    // A monitor without outputs does not count, so a list of only such monitors gives false.
    bool active = false;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it))
        active = active || it.data->nOutput > 0;
    std::free(reply);
    return active;
}

std::optional<std::uint32_t> XServerRoot::mark(const std::string& name) const
{
    const std::uint32_t property = atom(name, false);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_property_reply(connection_,
        xcb_get_property(connection_, 0, root_, property, XCB_ATOM_CARDINAL, 0, 1), &error);
    std::free(error);
    std::optional<std::uint32_t> value;
    // A property of another type comes back without a value, and a missing one with format 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, xcb_get_property_value(reply), sizeof word);
        value = word;
    }
    std::free(reply);
    return value;
}

bool XServerRoot::setMark(const std::string& name, std::uint32_t value)
{
    const std::uint32_t property = atom(name, true);
    if (property == XCB_ATOM_NONE)
        return false;
    const auto cookie = xcb_change_property_checked(
        connection_, XCB_PROP_MODE_REPLACE, root_, property, XCB_ATOM_CARDINAL, 32, 1, &value);
    // A lost connection can also yield no error here, hence the second test in the return.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const bool accepted = error == nullptr;
    std::free(error);
    return accepted && !xcb_connection_has_error(connection_);
}

} // namespace Platform::Desktop
