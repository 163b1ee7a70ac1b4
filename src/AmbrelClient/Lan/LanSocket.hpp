#pragma once

#include "AmbrelClient/Lan/Discovery.hpp"
#include "AmbrelClient/Lan/LanLinkConfig.hpp"
#include "Foundation/Bytes.hpp"
#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace AmbrelClient {

// One TCP connection of a direct LAN link, carrying records: a 4-byte big-endian length and
// that many bytes. Everything of the socket runs on its strand; the awaitable members must be
// awaited there. Records are written whole and in the order send() was called.
class LanSocket : public std::enable_shared_from_this<LanSocket> {
public:
    // A connection that was accepted onto `strand`, which is the socket's own.
    static std::shared_ptr<LanSocket> accepted(Platform::Strand strand, boost::asio::ip::tcp::socket socket);
    // A connection still to be opened to the endpoint.
    static std::shared_ptr<LanSocket> dialling(asio::any_io_executor executor, LanEndpoint endpoint);
    LanSocket(const LanSocket&) = delete;
    LanSocket& operator=(const LanSocket&) = delete;

    const Platform::Strand& strand() const { return strand_; }

    // Connects a dialled socket within the connect time-out, and sets the TCP parameters. Throws
    // LanLinkError::closed once cancelled, or the platform's error.
    asio::awaitable<void> start(Platform::WaitClock& clock, Platform::WaitTimer::Duration connectTimeout);
    // Writes one record. Throws LanLinkError::closed once cancelled, or the platform's error.
    // With no write under way a started socket writes at once, and waits only for what the
    // kernel did not take; records queued meanwhile go out in the same write.
    asio::awaitable<void> send(Foundation::Bytes body);
    // An empty buffer for a record to send, from the few that written records left; on the strand.
    Foundation::Bytes spareBuffer();
    // Reads one record. A length of 0 or above `maxLength` cancels the connection and throws
    // LanLinkError::badFrame; an ended stream throws LanLinkError::closed.
    asio::awaitable<Foundation::Bytes> receiveRecord(std::size_t maxLength);
    // As receiveRecord, into the socket's own buffer: the record stays valid until the next read.
    asio::awaitable<std::span<std::uint8_t>> receiveRecordInPlace(std::size_t maxLength);
    // Closes the connection, from any thread; pending reads and writes end. Harmless when repeated.
    void cancel();
    // Cancels the connection unless `timer` is cancelled within `delay`. On the strand.
    void cancelAfter(std::shared_ptr<Platform::WaitTimer> timer, Platform::WaitTimer::Duration delay);

private:
    struct Outgoing {
        std::array<std::uint8_t, 4> length{};
        Foundation::Bytes body;
        // Bytes of the length and body that send() wrote itself.
        std::size_t sent = 0;
        std::shared_ptr<Platform::OneShot<boost::system::error_code>> written;
    };

    LanSocket(Platform::Strand strand, boost::asio::ip::tcp::socket socket, std::optional<LanEndpoint> endpoint);
    asio::awaitable<void> writeLoop();
    // What the socket takes of the record without waiting.
    std::size_t writeNow(const Outgoing& record);
    void keepSpare(Foundation::Bytes body);
    // Reads until the inbox holds at least `size` bytes.
    asio::awaitable<void> readAtLeast(std::size_t size);
    // Room in the inbox for `size` bytes from inboxStart_, keeping those already read.
    void makeRoom(std::size_t size);

    Platform::Strand strand_;
    boost::asio::ip::tcp::socket socket_;
    const std::optional<LanEndpoint> endpoint_;
    // Room kept past the record being read, for the start of the next.
    static constexpr std::size_t inboxBytes = 64 * 1024;
    // Written records' buffers kept for the next ones: enough for a burst of large records.
    static constexpr std::size_t spareBuffers = 4;
    static constexpr std::size_t spareBufferBytes = 256 * 1024;
    static constexpr std::size_t largeRecordBytes = 1024 * 1024;
    // Bytes read and not yet taken, from inboxStart_ to inboxEnd_; records are opened where
    // they were read. As long as the longest record so far needs, never zero-filled.
    std::unique_ptr<std::uint8_t[]> inbox_;
    std::size_t inboxCapacity_ = 0;
    std::size_t inboxStart_ = 0;
    std::size_t inboxEnd_ = 0;
    std::deque<Outgoing> outgoing_;
    std::vector<Foundation::Bytes> spare_;
    bool writing_ = false;
    bool cancelled_ = false;
};

} // namespace AmbrelClient
