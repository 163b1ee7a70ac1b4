#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct xcb_connection_t;

namespace Platform::Desktop {

class X11Display;

// Which X clients have fetched the keyboard mapping since the display connection's latest
// changes of it, watched through the RECORD extension on a connection of its own. A client
// told of a change decodes the keys it has not handled yet with the mapping it fetches next,
// so keys typed with one mapping are safe from the next change once the client reading them
// has fetched it. Fetches are the core GetKeyboardMapping and the XKB GetMap requests.
class X11KeymapFetches {
public:
    // None when the server lacks RECORD or refuses the recording.
    static std::unique_ptr<X11KeymapFetches> watch(const X11Display& display);
    ~X11KeymapFetches();
    X11KeymapFetches(const X11KeymapFetches&) = delete;
    X11KeymapFetches& operator=(const X11KeymapFetches&) = delete;

    // Whether the client that owns `window` has fetched the mapping after the display
    // connection's first `changes` requests that changed it (counted from the watch's start).
    bool fetched(std::uint32_t window, std::uint64_t changes) const;
    // Waits until it has, or until `deadline`; false when the deadline came first or the
    // recording ended.
    bool awaitFetch(std::uint32_t window, std::uint64_t changes, std::chrono::steady_clock::time_point deadline) const;

private:
    X11KeymapFetches(xcb_connection_t* recording, unsigned int enabledSequence, std::uint32_t changer,
        std::uint32_t idMask, std::uint8_t xkbOpcode);
    void record();
    void note(std::uint32_t client, bool swapped, const std::uint8_t* data, std::size_t length);
    bool fetchedLocked(std::uint32_t window, std::uint64_t changes) const;

    xcb_connection_t* recording_;
    unsigned int enabledSequence_;
    // The display connection's client, by its resource base.
    std::uint32_t changer_;
    std::uint32_t idMask_;
    std::uint8_t xkbOpcode_;
    mutable std::mutex mutex_;
    mutable std::condition_variable fetchSeen_;
    std::uint64_t changesSeen_ = 0;
    // By client resource base: changesSeen_ at its latest fetch.
    std::map<std::uint32_t, std::uint64_t> fetchedAfter_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace Platform::Desktop
