/*
 * Turns the keyboard mapping requests recorded from X clients into a running count of changes and,
 * for each client seen fetching, the count at its latest fetch. Setup runs in a fixed order:
 * connect again, check the extensions, create the context, enable it, then build the object. From
 * there one thread reads the recorded replies and parses them, updating the counters under mutex_.
 * Callers test the same counters under that mutex, at once or waiting on fetchSeen_.
 */
#include "Platform/Desktop/X11KeymapFetches.hpp"

#include "Platform/Desktop/X11Display.hpp"

#include <xcb/record.h>
#include <xcb/xcb.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicitComponents
#include <xcb/xkb.h>
#undef explicit

#include <sys/socket.h>

#include <cstdlib>

namespace Platform::Desktop {

namespace {

constexpr std::uint8_t changeKeyboardMapping = XCB_CHANGE_KEYBOARD_MAPPING;
constexpr std::uint8_t getKeyboardMapping = XCB_GET_KEYBOARD_MAPPING;
constexpr std::uint8_t xkbGetMap = XCB_XKB_GET_MAP;
// The categories of the recording's replies.
constexpr std::uint8_t fromClient = 1;
constexpr std::uint8_t startOfData = 4;

std::uint32_t bytes32(const std::uint8_t* data, bool swapped)
{
    // The byte shifted by 24 is widened first, because from 0x80 upwards the result would not fit
    // a signed int.
    return swapped ? data[3] | data[2] << 8 | data[1] << 16 | std::uint32_t(data[0]) << 24
                   : data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
}

std::uint16_t bytes16(const std::uint8_t* data, bool swapped)
{
    return static_cast<std::uint16_t>(swapped ? data[1] | data[0] << 8 : data[0] | data[1] << 8);
}

// Takes over the connection; one that failed to open has to be disconnected too.
std::unique_ptr<X11KeymapFetches> refused(xcb_connection_t* connection)
{
    xcb_disconnect(connection);
    return nullptr;
}

} // namespace

std::unique_ptr<X11KeymapFetches> X11KeymapFetches::watch(const X11Display& display)
{
    xcb_connection_t* recording = display.connectAgain();
    if (xcb_connection_has_error(recording))
        return refused(recording);
    // A request of an extension the server lacks would close the connection.
    const auto* record = xcb_get_extension_data(recording, &xcb_record_id);
    if (!record || !record->present)
        return refused(recording);
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_record_query_version_reply(recording, xcb_record_query_version(recording, 1, 13), &error));
    if (error) {
        std::free(error);
        return refused(recording);
    }
    const auto* xkb = xcb_get_extension_data(recording, &xcb_xkb_id);
    const std::uint8_t xkbOpcode = xkb && xkb->present ? xkb->major_opcode : 0;

    // The two core requests are neighbours, 100 and 101, so one range from first to last covers
    // just them.
    xcb_record_range_t range{};
    range.core_requests = {changeKeyboardMapping, getKeyboardMapping};
    if (xkbOpcode != 0)
        range.ext_requests = {{xkbOpcode, xkbOpcode}, {xkbGetMap, xkbGetMap}};
    const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
    const xcb_record_context_t context = xcb_generate_id(recording);
    error = xcb_request_check(recording, xcb_record_create_context_checked(recording, context, 0, 1, 1, &everyone, &range));
    if (error) {
        std::free(error);
        return refused(recording);
    }
    // The first reply opens the recording: every request after it is recorded.
    const auto enabled = xcb_record_enable_context(recording, context);
    // Waiting for this reply ensures that changes sent after watch() returns are counted.
    auto* first = xcb_record_enable_context_reply(recording, enabled, &error);
    const bool started = first && first->category == startOfData;
    std::free(first);
    std::free(error);
    if (!started)
        return refused(recording);
    // The base comes from the display connection, not the recording one, because its changes are
    // the ones to count.
    const xcb_setup_t* setup = xcb_get_setup(display.connection());
    return std::unique_ptr<X11KeymapFetches>(new X11KeymapFetches(
        recording, enabled.sequence, setup->resource_id_base, setup->resource_id_mask, xkbOpcode));
}

// Takes over the recording connection. The thread starts in the last initializer and may use the
// other members at once, so reader_ has to stay declared last.
X11KeymapFetches::X11KeymapFetches(xcb_connection_t* recording, unsigned int enabledSequence,
    std::uint32_t changer, std::uint32_t idMask, std::uint8_t xkbOpcode)
    : recording_(recording)
    , enabledSequence_(enabledSequence)
    , changer_(changer)
    , idMask_(idMask)
    , xkbOpcode_(xkbOpcode)
    , reader_([this] { record(); })
{
}

X11KeymapFetches::~X11KeymapFetches()
{
    // The recording connection answers nothing else; closing its socket ends the wait for the
    // next reply, and the server drops the context with the connection.
    ::shutdown(xcb_get_file_descriptor(recording_), SHUT_RDWR);
    // The thread uses recording_ until its loop ends, so the join comes before the disconnect.
    reader_.join();
    xcb_disconnect(recording_);
}

void X11KeymapFetches::record()
{
    // The replies to the one enabling request keep coming until the connection closes.
    const xcb_record_enable_context_cookie_t enabled{enabledSequence_};
    for (;;) {
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_record_enable_context_reply(recording_, enabled, &error);
        std::free(error);
        if (!reply)
            break;
        if (reply->category == fromClient)
            note(reply->xid_base, reply->client_swapped, xcb_record_enable_context_data(reply),
                static_cast<std::size_t>(xcb_record_enable_context_data_length(reply)));
        std::free(reply);
    }
    // Set under the lock so that a waiter cannot test ended_ just before, miss the notification
    // and sleep until its deadline.
    std::lock_guard lock(mutex_);
    ended_ = true;
    fetchSeen_.notify_all();
}

// One reply holds one client's requests back to back, in that client's byte order.
void X11KeymapFetches::note(std::uint32_t client, bool swapped, const std::uint8_t* data, std::size_t length)
{
    std::lock_guard lock(mutex_);
    std::size_t offset = 0;
    while (length - offset >= 4) {
        const std::uint8_t* request = data + offset;
        std::size_t size = std::size_t(bytes16(request + 2, swapped)) * 4;
        // BIG-REQUESTS: the length follows in a second word.
        if (size == 0 && length - offset >= 8)
            size = std::size_t(bytes32(request + 4, swapped)) * 4;
        // A size below 4 cannot hold a header, and 0 would loop forever; one beyond the data would
        // make length - offset wrap around.
        if (size < 4 || size > length - offset)
            break;
        // A fetch stores the count at that moment: after three changes it stores 3, which answers
        // for up to 3 but not for a fourth. Other clients' changes are left out of the count.
        if (request[0] == changeKeyboardMapping && client == changer_)
            ++changesSeen_;
        else if (request[0] == getKeyboardMapping || (xkbOpcode_ != 0 && request[0] == xkbOpcode_ && request[1] == xkbGetMap))
            fetchedAfter_[client] = changesSeen_;
        offset += size;
    }
    fetchSeen_.notify_all();
}

// Needs mutex_ held. Clearing a window's id bits leaves its client's resource base: with mask
// 0x001fffff, 0x02600007 gives 0x02600000. A client without an entry counts as not fetched.
bool X11KeymapFetches::fetchedLocked(std::uint32_t window, std::uint64_t changes) const
{
    if (changes == 0)
        return true;
    const auto found = fetchedAfter_.find(window & ~idMask_);
    return found != fetchedAfter_.end() && found->second >= changes;
}

bool X11KeymapFetches::fetched(std::uint32_t window, std::uint64_t changes) const
{
    std::lock_guard lock(mutex_);
    return fetchedLocked(window, changes);
}

bool X11KeymapFetches::awaitFetch(
    std::uint32_t window, std::uint64_t changes, std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(mutex_);
    // Returns at once if the fetch was already seen. The test after it tells a fetch from a
    // timeout or an ended recording.
    fetchSeen_.wait_until(lock, deadline, [&] { return ended_ || fetchedLocked(window, changes); });
    return fetchedLocked(window, changes);
}

} // namespace Platform::Desktop
