/*
 * Lists the monitors and windows of an X server over XCB and copies screen areas or single windows
 * into memory, with the pointer drawn in on request. open() makes the connection, records which
 * extensions answered and interns the atoms; the later calls go by what it recorded. Queries wait
 * for their reply, and a failed one shows only as an empty reply, which the callers treat as a
 * missing or vanished window. A Grabber shares ownership of the display and keeps its latest
 * picture in shared memory or in a buffer of its own.
 */
#include "Platform/Desktop/X11Display.hpp"

#include "Platform/Desktop/XServerRoot.hpp"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Platform::Desktop {

namespace {

// Owns one reply (or error) that XCB allocated with malloc.
template <typename T>
struct XReply {
    T* value = nullptr;
    explicit XReply(T* reply)
        : value(reply)
    {
    }
    ~XReply() { std::free(value); }
    XReply(const XReply&) = delete;
    XReply& operator=(const XReply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Reduces a failed request to an empty XReply, so callers test one value and the error's details
// are not kept.
template <typename T>
XReply<T> takeReply(T* reply, xcb_generic_error_t* error)
{
    std::free(error);
    // XReply cannot be copied; this works because the returned temporary is built directly in the
    // caller's variable.
    return XReply<T>(reply);
}

// Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9 (é) becomes
// C3 A9.
std::string latin1ToUTF8(const std::string& text)
{
    std::string result;
    for (unsigned char c : text) {
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return result;
}

} // namespace

// What open() learns about one connection; the display and its grabbers only read it afterwards.
// The name and cookie stay here so that connectAgain() can reach the same server.
struct X11Display::Connection {
    std::optional<std::string> name;
    std::optional<std::string> cookie;
    xcb_connection_t* xcb = nullptr;
    int screenNumber = 0;
    xcb_window_t root = 0;
    // The size of the root when the connection was opened. It bounds screen reads in grabWindow()
    // and stands in for the monitor list when there is none.
    int rootWidth = 0;
    int rootHeight = 0;
    bool hasRandR = false;
    bool hasShm = false;
    bool hasComposite = false;
    bool hasXFixes = false;
    bool hasResource = false;
    xcb_atom_t clientListStacking = 0;
    xcb_atom_t wmPid = 0;
    xcb_atom_t wmName = 0;
    xcb_atom_t utf8String = 0;
    xcb_atom_t wmWindowType = 0;
    xcb_atom_t wmWindowTypeNormal = 0;
    xcb_atom_t wmState = 0;
    xcb_atom_t wmStateHidden = 0;

    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
    }

    xcb_atom_t atom(const char* name) const
    {
        // The 0 asks the server to create an unknown name, so XCB_ATOM_NONE here means that the
        // request failed, not that the name is new.
        auto reply = takeReplyOf(xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    XReply<xcb_intern_atom_reply_t> takeReplyOf(xcb_intern_atom_cookie_t cookie) const
    {
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_intern_atom_reply(xcb, cookie, &error);
        return takeReply(reply, error);
    }

    // The property's raw value; absent when the window lacks it or is gone.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        // The length 1 << 16 counts 4-byte units, so at most 262,144 bytes come back.
        xcb_generic_error_t* error = nullptr;
        auto reply = takeReply(
            xcb_get_property_reply(xcb, xcb_get_property(xcb, 0, window, name, type, 0, 1 << 16), &error), error);
        // A property of another type than asked for comes back with its real type and no bytes, so
        // it gives an empty string, not an absent value.
        if (!reply || reply->type == XCB_ATOM_NONE)
            return std::nullopt;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.value));
        return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
    }

    // Reads a property of 32-bit items, empty when it is absent. A remainder under four bytes is
    // dropped: 10 bytes give two words.
    std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        std::vector<std::uint32_t> result;
        if (auto raw = property(window, name, type)) {
            // Copying the bytes avoids reading words through a character pointer that need not be
            // aligned for them.
            result.resize(raw->size() / 4);
            std::memcpy(result.data(), raw->data(), result.size() * 4);
        }
        return result;
    }

    std::optional<std::int64_t> clientPid(xcb_window_t window) const
    {
        // The client sets this property itself and may leave it out. The X-Resource query below
        // then asks the server for the process behind the window, which it knows for local
        // clients.
        if (auto pid = words(window, wmPid, XCB_ATOM_CARDINAL); !pid.empty())
            return pid.front();
        if (!hasResource)
            return std::nullopt;
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_generic_error_t* error = nullptr;
        auto reply = takeReply(
            xcb_res_query_client_ids_reply(xcb, xcb_res_query_client_ids(xcb, 1, &spec), &error), error);
        if (!reply)
            return std::nullopt;
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.value); it.rem; xcb_res_client_id_value_next(&it)) {
            // The length counts bytes, and a process id fills one 4-byte word; shorter values are
            // passed over.
            if (it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID && it.data->length >= 4)
                return *xcb_res_client_id_value_value(it.data);
        }
        return std::nullopt;
    }

    // The child of the root that holds `window` (the window manager's frame, or itself).
    std::optional<xcb_window_t> topLevel(xcb_window_t window) const
    {
        // Climbs one parent per round trip. A client window inside a decoration inside a frame
        // gives the frame; the root, which has no parent, gives itself. A window destroyed on the
        // way ends the climb with no result.
        for (;;) {
            xcb_generic_error_t* error = nullptr;
            auto tree = takeReply(xcb_query_tree_reply(xcb, xcb_query_tree(xcb, window), &error), error);
            if (!tree)
                return std::nullopt;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
    }
};

X11Display::X11Display(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection))
{
}

// Defined here because destroying the unique_ptr needs the complete Connection type.
X11Display::~X11Display() = default;

bool X11Display::answers(const std::string& name)
{
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    // Even a failed connection is an object to free.
    xcb_disconnect(connection);
    return connected;
}

std::shared_ptr<X11Display> X11Display::open(const std::optional<std::string>& name,
    const std::optional<std::string>& cookie)
{
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->name = name;
    connection->cookie = cookie;
    connection->xcb = connectToXServer(name ? name->c_str() : nullptr, cookie, &screenNumber);
    connection->screenNumber = screenNumber;
    // A throw from here on destroys the Connection, whose destructor disconnects, so a failed
    // connection is freed as well.
    if (xcb_connection_has_error(connection->xcb))
        throw std::runtime_error("Cannot connect to the X server " + name.value_or(""));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    // Steps to the screen the display name selects. A number beyond the last screen uses up the
    // iterator, which the test below reports.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        throw std::runtime_error("The X server has no such screen");
    xcb_connection_t* xcb = connection->xcb;
    connection->root = screens.data->root;
    connection->rootWidth = screens.data->width_in_pixels;
    connection->rootHeight = screens.data->height_in_pixels;

    xcb_generic_error_t* error = nullptr;
    auto randr = takeReply(xcb_randr_query_version_reply(xcb, xcb_randr_query_version(xcb, 1, 5), &error), error);
    // The monitor list that monitors() reads came with RandR 1.5: version 1.4 is turned down, 1.5
    // and 2.0 are accepted.
    connection->hasRandR = randr && (randr->major_version > 1 || randr->minor_version >= 5);
    auto shm = takeReply(xcb_shm_query_version_reply(xcb, xcb_shm_query_version(xcb), &error), error);
    connection->hasShm = static_cast<bool>(shm);
    auto composite = takeReply(
        xcb_composite_query_version_reply(xcb, xcb_composite_query_version(xcb, 0, 4), &error), error);
    connection->hasComposite = static_cast<bool>(composite);
    // XFixes refuses requests newer than the version a client has announced, so this query must
    // run before drawCursor() asks for the cursor image.
    auto xfixes = takeReply(xcb_xfixes_query_version_reply(xcb, xcb_xfixes_query_version(xcb, 4, 0), &error), error);
    connection->hasXFixes = static_cast<bool>(xfixes);
    auto resource = takeReply(xcb_res_query_version_reply(xcb, xcb_res_query_version(xcb, 1, 2), &error), error);
    connection->hasResource = static_cast<bool>(resource);
    // Automatic redirection keeps every top-level window's contents in a pixmap of its own, so
    // covered windows can be captured; the server still draws the screen as before.
    if (connection->hasComposite)
        xcb_composite_redirect_subwindows(xcb, connection->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);

    connection->clientListStacking = connection->atom("_NET_CLIENT_LIST_STACKING");
    connection->wmPid = connection->atom("_NET_WM_PID");
    connection->wmName = connection->atom("_NET_WM_NAME");
    connection->utf8String = connection->atom("UTF8_STRING");
    connection->wmWindowType = connection->atom("_NET_WM_WINDOW_TYPE");
    connection->wmWindowTypeNormal = connection->atom("_NET_WM_WINDOW_TYPE_NORMAL");
    connection->wmState = connection->atom("_NET_WM_STATE");
    connection->wmStateHidden = connection->atom("_NET_WM_STATE_HIDDEN");
    xcb_flush(xcb);

    auto display = std::shared_ptr<X11Display>(new X11Display(std::move(connection)));
    // Held weakly: grabber() locks it to give a Grabber its share of the display, while a strong
    // pointer to itself would keep the display alive for good.
    display->self_ = display;
    return display;
}

xcb_connection_t* X11Display::connection() const
{
    return connection_->xcb;
}

// Opens a second, independent connection to the same server. Nothing here keeps it, so
// disconnecting is up to the caller.
xcb_connection_t* X11Display::connectAgain() const
{
    return connectToXServer(connection_->name ? connection_->name->c_str() : nullptr, connection_->cookie, nullptr);
}

int X11Display::screenNumber() const
{
    return connection_->screenNumber;
}

std::uint32_t X11Display::root() const
{
    return connection_->root;
}

// Costs a round trip on each call, as the answer is not cached here.
std::uint32_t X11Display::atom(const std::string& name) const
{
    return connection_->atom(name.c_str());
}

std::optional<std::string> X11Display::property(std::uint32_t window, std::uint32_t name, std::uint32_t type) const
{
    return connection_->property(window, name, type);
}

// Lists the active monitors with the primary one first; the result is never empty.
std::vector<X11Display::Monitor> X11Display::monitors() const
{
    const Connection& c = *connection_;
    std::vector<Monitor> result;
    if (c.hasRandR) {
        xcb_generic_error_t* error = nullptr;
        // The last argument limits the list to active monitors.
        auto reply = takeReply(xcb_randr_get_monitors_reply(c.xcb, xcb_randr_get_monitors(c.xcb, c.root, 1), &error),
            error);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.value); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                // The first output serves as the monitor's id, so an entry without outputs cannot
                // be named and is left out.
                if (info->nOutput < 1)
                    continue;
                Monitor monitor{*xcb_randr_monitor_info_outputs(info), info->x, info->y, info->width, info->height};
                // With B as the primary, the server's order A, B, C becomes B, A, C.
                if (info->primary)
                    result.insert(result.begin(), monitor);
                else
                    result.push_back(monitor);
            }
        }
    }
    // Without RandR 1.5, or when it lists nothing usable, the whole root counts as one monitor
    // with the id 1.
    if (result.empty())
        result.push_back(Monitor{1, 0, 0, c.rootWidth, c.rootHeight});
    return result;
}

// Gathers a window's state over several round trips. The window can vanish between them: if it is
// missing for one of the first three, there is no result, while later properties just stay unset.
std::optional<X11Display::Window> X11Display::describe(std::uint32_t id) const
{
    const Connection& c = *connection_;
    xcb_generic_error_t* error = nullptr;
    auto attributes = takeReply(
        xcb_get_window_attributes_reply(c.xcb, xcb_get_window_attributes(c.xcb, id), &error), error);
    auto geometry = takeReply(xcb_get_geometry_reply(c.xcb, xcb_get_geometry(c.xcb, id), &error), error);
    // The geometry's own position is relative to the parent, which is often the window manager's
    // frame. Translating the point 0, 0 gives the position on the root instead.
    auto origin = takeReply(
        xcb_translate_coordinates_reply(c.xcb, xcb_translate_coordinates(c.xcb, id, c.root, 0, 0), &error), error);
    if (!attributes || !geometry || !origin)
        return std::nullopt;
    Window window;
    window.id = id;
    window.x = origin->dst_x;
    window.y = origin->dst_y;
    window.width = geometry->width;
    window.height = geometry->height;
    // Viewable means that the ancestors are mapped too, so a window inside an unmapped frame does
    // not count as mapped.
    window.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (auto wmClass = c.property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // The property holds two null-ended strings, instance and class. From "xterm\0XTerm\0" the
        // part after the first null is taken and cut at the next, giving "XTerm".
        const auto end = wmClass->find('\0');
        if (end != std::string::npos) {
            std::string className = wmClass->substr(end + 1);
            window.appName = latin1ToUTF8(className.substr(0, className.find('\0')));
        }
    }
    // The UTF-8 title wins; the older property is read only without it and converted from Latin-1.
    if (auto name = c.property(id, c.wmName, c.utf8String))
        window.title = *name;
    else if (auto legacy = c.property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
        window.title = latin1ToUTF8(*legacy);
    const auto types = c.words(id, c.wmWindowType, XCB_ATOM_ATOM);
    const auto states = c.words(id, c.wmState, XCB_ATOM_ATOM);
    // A window that states no type counts as normal, and of several types only the first is looked
    // at. Hidden windows, such as minimized ones, are not in the normal layer.
    window.normalLayer = (types.empty() || types.front() == c.wmWindowTypeNormal)
        && std::find(states.begin(), states.end(), c.wmStateHidden) == states.end();
    window.pid = c.clientPid(id);
    return window;
}

// Returns windows from front to back, taken from the window manager's stacking list or, without
// one, from the root's children.
std::vector<X11Display::Window> X11Display::windows() const
{
    const Connection& c = *connection_;
    std::vector<Window> result;
    // Tests for the property itself and not for its contents: an empty list is a valid answer and
    // gives no windows, without falling through to the children of the root.
    if (c.property(c.root, c.clientListStacking, XCB_ATOM_WINDOW)) {
        auto stacking = c.words(c.root, c.clientListStacking, XCB_ATOM_WINDOW);
        // The list runs from bottom to top, so it is read backwards. Windows that closed since it
        // was written are skipped.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            if (auto window = describe(*it))
                result.push_back(std::move(*window));
        }
        return result;
    }
    xcb_generic_error_t* error = nullptr;
    auto tree = takeReply(xcb_query_tree_reply(c.xcb, xcb_query_tree(c.xcb, c.root), &error), error);
    if (!tree)
        return result;
    const xcb_window_t* children = xcb_query_tree_children(tree.value);
    // The children come bottom to top.
    for (int i = xcb_query_tree_children_length(tree.value) - 1; i >= 0; --i) {
        // Without a window manager's list, the class property tells application windows from
        // helper windows.
        if (!c.property(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING))
            continue;
        // Unmapped windows are dropped here, whereas the list above keeps them with `mapped`
        // false.
        if (auto window = describe(children[i]); window && window->mapped)
            result.push_back(std::move(*window));
    }
    return result;
}

std::optional<X11Display::Window> X11Display::window(std::uint32_t id) const
{
    return describe(id);
}

// A System V shared memory block that the server writes pictures into, so they need not pass
// through the socket. `memory` is null exactly when no block is attached; the connection is only
// borrowed.
struct X11Display::Grabber::Segment {
    xcb_connection_t* xcb = nullptr;
    xcb_shm_seg_t id = 0;
    std::uint8_t* memory = nullptr;
    std::size_t size = 0;

    ~Segment() { release(); }

    void release()
    {
        if (!memory)
            return;
        // Detaching has no reply to wait for, so the flush sends it off now. The kernel frees the
        // block once both sides have let go.
        xcb_shm_detach(xcb, id);
        xcb_flush(xcb);
        shmdt(memory);
        memory = nullptr;
        size = 0;
    }

    bool reserve(std::size_t bytes)
    {
        // A block that is large enough is kept, so pictures of equal or smaller size cost no new
        // allocation.
        if (memory && size >= bytes)
            return true;
        release();
        const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmId < 0)
            return false;
        void* address = shmat(shmId, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            // Nobody is attached yet, and a System V segment outlives its process, so it has to be
            // removed by hand here.
            shmctl(shmId, IPC_RMID, nullptr);
            return false;
        }
        id = xcb_generate_id(xcb);
        // Waits for the server's verdict, which must come before the removal below, since the
        // server attaches by this id. A server that cannot reach this machine's shared memory
        // refuses, and grabDrawable() then reads through the socket.
        xcb_generic_error_t* error = xcb_request_check(xcb, xcb_shm_attach_checked(xcb, id, shmId, 0));
        // Marked for removal now: it goes once both sides have detached.
        shmctl(shmId, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            return false;
        }
        memory = static_cast<std::uint8_t*>(address);
        size = bytes;
        return true;
    }
};

std::unique_ptr<X11Display::Grabber> X11Display::grabber() const
{
    return std::unique_ptr<Grabber>(new Grabber(self_.lock()));
}

X11Display::Grabber::Grabber(std::shared_ptr<const X11Display> display)
    : display_(std::move(display))
{
    // Without shared memory segment_ stays empty, and grabDrawable() takes the socket path for its
    // pictures.
    if (display_->connection_->hasShm) {
        segment_ = std::make_unique<Segment>();
        segment_->xcb = display_->connection_->xcb;
    }
}

X11Display::Grabber::~Grabber() = default;

// Copies an area of a window or pixmap into picture_, four bytes a pixel and rows without padding.
// picture_ only views the segment or copy_, so the next grab overwrites or replaces what it shows.
bool X11Display::Grabber::grabDrawable(std::uint32_t drawable, int x, int y, int width, int height)
{
    if (width < 1 || height < 1)
        return false;
    xcb_connection_t* xcb = display_->connection_->xcb;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    // drawCursor() uses these as the dimensions of picture_, so it may run only after a grab that
    // succeeded.
    width_ = width;
    height_ = height;
    xcb_generic_error_t* error = nullptr;
    if (segment_ && segment_->reserve(bytes)) {
        auto reply = takeReply(xcb_shm_get_image_reply(xcb,
                                   xcb_shm_get_image(xcb, drawable, static_cast<std::int16_t>(x),
                                       static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                                       static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                       segment_->id, 0),
                                   &error),
            error);
        // Fewer than four bytes a pixel, as from a 16-bit drawable, would leave part of the
        // picture unfilled, so such a reply is refused. A failure here is not tried again through
        // the socket.
        if (!reply || reply->size < bytes)
            return false;
        picture_ = std::span<std::uint8_t>(segment_->memory, bytes);
    } else {
        auto reply = takeReply(xcb_get_image_reply(xcb,
                                   xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                       static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                       static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                                   &error),
            error);
        if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.value)) < bytes)
            return false;
        // The data belongs to the reply, which is freed at the end of this block, so it is copied
        // first.
        copy_.assign(xcb_get_image_data(reply.value), xcb_get_image_data(reply.value) + bytes);
        picture_ = copy_;
    }
    return true;
}

// Blends the pointer into the picture just grabbed. The origin is the root position of the
// picture's top left pixel.
void X11Display::Grabber::drawCursor(int originX, int originY)
{
    const Connection& c = *display_->connection_;
    if (!c.hasXFixes)
        return;
    xcb_generic_error_t* error = nullptr;
    auto cursor = takeReply(
        xcb_xfixes_get_cursor_image_reply(c.xcb, xcb_xfixes_get_cursor_image(c.xcb), &error), error);
    if (!cursor)
        return;
    // Premultiplied ARGB, one word a pixel.
    const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.value);
    // The cursor's position is that of its hotspot. With the pointer at 500, a hotspot 4 pixels in
    // and a picture starting at 300, the image begins at column 196. It can be negative, and the
    // loops then skip the pixels outside.
    const int left = cursor->x - cursor->xhot - originX;
    const int top = cursor->y - cursor->yhot - originY;
    for (int row = 0; row < cursor->height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= height_)
            continue;
        for (int column = 0; column < cursor->width; ++column) {
            const int x = left + column;
            if (x < 0 || x >= width_)
                continue;
            const std::uint32_t pixel = argb[row * cursor->width + column];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0)
                continue;
            std::uint8_t* target = &picture_[(static_cast<std::size_t>(y) * width_ + x) * 4];
            // Channel 0 is the low byte, blue, which is also the first byte of a BGRA pixel. The
            // colour is already multiplied by alpha, so only the background is scaled: source 100
            // at alpha 128 over 200 gives 100 + 200 × 127 / 255 = 199. The minimum guards against
            // wrapping past 255.
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t source = (pixel >> (8 * channel)) & 0xFF;
                target[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(
                    255, source + target[channel] * (255 - alpha) / 255));
            }
        }
    }
}

X11Display::Grabber::Result X11Display::Grabber::grabArea(int x, int y, int width, int height, bool withCursor)
{
    if (!grabDrawable(display_->connection_->root, x, y, width, height))
        return Result::Skipped;
    if (withCursor)
        drawCursor(x, y);
    return Result::Grabbed;
}

// Reads the window from its frame's off-screen pixmap if it can, else from the screen. Gone means
// that the window no longer exists; Skipped means that there is no picture this time, though a
// later call may give one.
X11Display::Grabber::Result X11Display::Grabber::grabWindow(std::uint32_t window, bool withCursor)
{
    const Connection& c = *display_->connection_;
    const auto state = display_->describe(window);
    if (!state)
        return Result::Gone;
    if (!state->mapped)
        return Result::Skipped;
    // open() redirects the children of the root, so the pixmap belongs to the outermost frame and
    // not to the client window inside it.
    const auto frame = c.topLevel(window);
    if (!frame)
        return Result::Gone;
    bool grabbed = false;
    if (c.hasComposite) {
        // The frame's pixmap holds the window at its offset inside the frame.
        xcb_generic_error_t* error = nullptr;
        auto frameOrigin = takeReply(
            xcb_translate_coordinates_reply(c.xcb, xcb_translate_coordinates(c.xcb, window, *frame, 0, 0), &error),
            error);
        // The pixmap is named anew for each grab, because a frame gets another pixmap when it is
        // resized and an old name would go on showing the old contents.
        const xcb_pixmap_t pixmap = xcb_generate_id(c.xcb);
        xcb_generic_error_t* named = xcb_request_check(c.xcb, xcb_composite_name_window_pixmap_checked(c.xcb, *frame,
                                                                  pixmap));
        if (!named) {
            if (frameOrigin)
                grabbed = grabDrawable(pixmap, frameOrigin->dst_x, frameOrigin->dst_y, state->width, state->height);
            // Gives back only this name; the frame keeps its pixmap.
            xcb_free_pixmap(c.xcb, pixmap);
        }
        std::free(named);
    }
    // Without its own pixmap the window is read from the screen, where it may be covered.
    if (!grabbed) {
        // The server refuses to read outside the screen, so the area is clipped to it: a window at
        // x = -50 with width 400 is read from 0 with width 350. One that lies wholly outside ends
        // with a size below 1, which grabDrawable() turns down.
        const int left = std::max(state->x, 0);
        const int top = std::max(state->y, 0);
        const int width = std::min(state->x + state->width, c.rootWidth) - left;
        const int height = std::min(state->y + state->height, c.rootHeight) - top;
        if (!grabDrawable(c.root, left, top, width, height))
            return display_->describe(window) ? Result::Skipped : Result::Gone;
    }
    if (withCursor)
        drawCursor(state->x, state->y);
    return Result::Grabbed;
}

} // namespace Platform::Desktop
