#pragma once

#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace AmbrelDesktop {

// Newline-delimited JSON packets between the host and the guest desktop application, over a
// pair of descriptors (a child's pipes, or one connected socket given twice). Both ends behave
// alike. All reading, writing and closing run on a strand of the channel's own; `send`,
// `close` and `receive` may be called from any thread.
//
// The channel never applies back-pressure: it closes, once and for good, when the peer hangs
// up, a read or write fails, a received line does not decode (an empty one included), the
// received bytes without a line end pass `maxLineBytes`, the consumer is `maxPendingPackets`
// packets behind, or the queued output would pass `maxLineBytes`. The consumer sees each of
// these only as the end of `receive`.
class DesktopChannel {
public:
    // The longest line, its line end included, and the most bytes buffered either way.
    static constexpr std::size_t maxLineBytes = 8 * 1024 * 1024;
    // Received packets the consumer has not taken yet.
    static constexpr std::size_t maxPendingPackets = 32;
    // The most bytes one read takes.
    static constexpr std::size_t readChunkBytes = 65536;

    // Reads and writes duplicates of the descriptors, made non-blocking and close-on-exec, so
    // the caller may close its own at once. Starts reading at once. Never throws: a descriptor
    // that cannot be duplicated gives a channel that is closed from the start.
    DesktopChannel(asio::any_io_executor executor, int readDescriptor, int writeDescriptor);
    // Closes the channel.
    ~DesktopChannel();
    DesktopChannel(const DesktopChannel&) = delete;
    DesktopChannel& operator=(const DesktopChannel&) = delete;

    // The next received packet in arrival order; absent once the channel has closed and every
    // packet received before was taken. One consumer at a time.
    asio::awaitable<std::optional<AmbrelProtocol::GuestDesktopPacket>> receive();

    // Encodes the packet on the caller's thread and queues its line; returns before anything
    // is written, so lines from one thread go out in the order of the calls. Throws the
    // encoder's EncodeError (the channel stays open); closes the channel and throws
    // RPCErrorInfo (invalid, "Desktop message is too large.") for a line over `maxLineBytes`.
    // On a closed channel it writes nothing and, but for those errors, returns normally.
    void send(const AmbrelProtocol::GuestDesktopPacket& packet);

    // Closes the channel on its strand: both descriptors are shut down and closed, unwritten
    // output is dropped and `receive` ends after the packets already received. Idempotent.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace AmbrelDesktop
