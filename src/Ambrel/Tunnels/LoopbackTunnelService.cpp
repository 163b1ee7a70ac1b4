/*
 * Carries byte streams between a remote peer and TCP servers on this computer. open records a
 * tunnel under peer and id and connects its socket; then readLoop passes the server's bytes to
 * send_, while write queues the peer's bytes and writeLoop drains them in batches. The public
 * coroutines must run on strand_, where both loops are spawned too, so the map and the tunnels'
 * fields need no lock. Other calls can close or replace a tunnel during a co_await, so open,
 * readLoop and finish check isCurrent before they act on the key again.
 */
#include "Ambrel/Tunnels/LoopbackTunnelService.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <cassert>
#include <deque>
#include <exception>
#include <vector>

namespace Ambrel::Tunnels {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::StreamFrame;
using Platform::noThrow;
using tcp = asio::ip::tcp;

const char* const notReadingReason = "The local server is not reading fast enough.";
const char* const sendFailedReason = "ambrel send failed";

} // namespace

// Shared by the map and the running loops, so a suspended loop still has a valid socket after the
// map entry is gone.
struct LoopbackTunnelService::Tunnel {
    explicit Tunnel(const Platform::Strand& strand)
        : socket(strand)
    {
    }

    void cancel()
    {
        // Closing completes a pending connect, read or write with an error, which is how a
        // suspended coroutine learns that its tunnel was removed.
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    tcp::socket socket;
    // Until open sets this, write and end only record their work.
    bool connected = false;
    // Bytes from the peer, in order, and their total including the batch being written.
    std::deque<Foundation::Bytes> outgoing;
    std::size_t unwrittenBytes = 0;
    // True while a writeLoop runs, so that two async_write calls never mix their bytes on one
    // socket.
    bool writing = false;
    // Acted on once the queue is empty, so bytes queued before the end still go out first.
    bool endRequested = false;
    bool endSent = false;
};

std::shared_ptr<LoopbackTunnelService> LoopbackTunnelService::create(
    asio::any_io_executor executor, Send send, Closed closed)
{
    // std::make_shared cannot reach the private constructor. Shared ownership is needed because
    // open calls shared_from_this.
    return std::shared_ptr<LoopbackTunnelService>(
        new LoopbackTunnelService(std::move(executor), std::move(send), std::move(closed)));
}

LoopbackTunnelService::LoopbackTunnelService(asio::any_io_executor executor, Send send, Closed closed)
    : strand_(asio::make_strand(std::move(executor)))
    , send_(std::move(send))
    , closed_(std::move(closed))
{
}

asio::awaitable<void> LoopbackTunnelService::open(std::string peer, std::uint32_t tunnelId, std::int64_t port)
{
    assert(strand_.running_in_this_thread());
    // Comes before the map is touched: a throw here leaves an existing tunnel of the same key as
    // it was.
    const std::uint16_t validPort = AmbrelProtocol::TunnelOpenParams{port, tunnelId}.validatedPort();
    Key key{std::move(peer), tunnelId};
    if (auto old = tunnels_.find(key); old != tunnels_.end())
        remove(old);

    // Recorded before it is connected, so that closing the tunnel also cancels the attempt.
    auto tunnel = std::make_shared<Tunnel>(strand_);
    tunnels_[key] = tunnel;
    auto [error] = co_await tunnel->socket.async_connect({asio::ip::address_v4::loopback(), validPort}, noThrow);
    // A server may listen on the IPv6 loopback only. The failed socket was opened for IPv4, so it
    // is closed first and the second connect opens it anew.
    if (error && isCurrent(key, tunnel)) {
        tunnel->cancel();
        std::tie(error) = co_await tunnel->socket.async_connect({asio::ip::address_v6::loopback(), validPort}, noThrow);
    }
    // Must precede the error check: if the key now belongs to a newer tunnel, the removal below
    // would close that one.
    if (!isCurrent(key, tunnel)) {
        tunnel->cancel();
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Connection cancelled");
    }
    if (error) {
        remove(tunnels_.find(key));
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "Couldn't connect to :" + std::to_string(validPort) + ": " + error.message());
    }

    tunnel->connected = true;
    // Sends what write and end recorded during the connect, when no writer could start.
    startWriting(tunnel);
    asio::co_spawn(strand_, readLoop(shared_from_this(), key, tunnel),
        Platform::logFailure(Support::tunnelLogger(), "Tunnel relay"));
    Support::tunnelLogger().debug("tunnel " + std::to_string(tunnelId) + " open → :" + std::to_string(validPort));
}

asio::awaitable<void> LoopbackTunnelService::write(std::string peer, std::uint32_t tunnelId, Foundation::Bytes data)
{
    assert(strand_.running_in_this_thread());
    Key key{std::move(peer), tunnelId};
    auto found = tunnels_.find(key);
    if (found == tunnels_.end())
        co_return; // The tunnel may have ended while the frame travelled.
    TunnelPointer tunnel = found->second;
    // Reaching the limit is allowed: with 8,388,600 bytes waiting, a chunk of 8 is queued, while
    // one of 9 ends the tunnel and is dropped.
    if (tunnel->unwrittenBytes + data.size() > maxUnwrittenBytes) {
        const std::optional<std::string> reason = notReadingReason;
        co_await finish(key, tunnel, reason);
        co_return;
    }
    tunnel->unwrittenBytes += data.size();
    tunnel->outgoing.push_back(std::move(data));
    startWriting(tunnel);
}

asio::awaitable<void> LoopbackTunnelService::end(std::string peer, std::uint32_t tunnelId)
{
    assert(strand_.running_in_this_thread());
    auto found = tunnels_.find(Key{std::move(peer), tunnelId});
    if (found == tunnels_.end())
        co_return;
    found->second->endRequested = true;
    startWriting(found->second);
}

asio::awaitable<void> LoopbackTunnelService::close(std::string peer, std::uint32_t tunnelId)
{
    assert(strand_.running_in_this_thread());
    auto found = tunnels_.find(Key{std::move(peer), tunnelId});
    if (found != tunnels_.end())
        remove(found);
    co_return;
}

asio::awaitable<void> LoopbackTunnelService::closeTunnels(std::string peer)
{
    assert(strand_.running_in_this_thread());
    // Keys sort by peer and then id, so a peer's tunnels are adjacent, from id 0 on. The iterator
    // advances before remove erases its entry, which would invalidate it.
    for (auto entry = tunnels_.lower_bound(Key{peer, 0}); entry != tunnels_.end() && entry->first.peer == peer;)
        remove(entry++);
    co_return;
}

// Compares the pointer as well as the key, since the same key may by now name a newer tunnel.
bool LoopbackTunnelService::isCurrent(const Key& key, const TunnelPointer& tunnel) const
{
    auto found = tunnels_.find(key);
    return found != tunnels_.end() && found->second == tunnel;
}

void LoopbackTunnelService::remove(std::map<Key, TunnelPointer>::iterator entry)
{
    entry->second->cancel();
    tunnels_.erase(entry);
}

void LoopbackTunnelService::startWriting(const TunnelPointer& tunnel)
{
    if (!tunnel->connected || tunnel->writing)
        return;
    // An empty queue still needs a writer when an end has been requested and not yet sent.
    if (tunnel->outgoing.empty() && (!tunnel->endRequested || tunnel->endSent))
        return;
    // Set here and not in writeLoop, so that a call made before the spawned loop starts does not
    // spawn a second one.
    tunnel->writing = true;
    asio::co_spawn(strand_, writeLoop(tunnel),
        Platform::logFailure(Support::tunnelLogger(), "Tunnel write"));
}

asio::awaitable<void> LoopbackTunnelService::readLoop(
    std::shared_ptr<LoopbackTunnelService> self, Key key, TunnelPointer tunnel)
{
    std::vector<std::uint8_t> buffer(maxReadBytes);
    for (;;) {
        auto [error, count] = co_await tunnel->socket.async_read_some(asio::buffer(buffer), noThrow);
        if (count > 0) {
            StreamFrame data{StreamFrame::TunnelData{key.id, Foundation::Bytes(buffer.begin(), buffer.begin() + count)}};
            if (!co_await self->relay(key, data)) {
                const std::optional<std::string> reason = sendFailedReason;
                co_await self->finish(key, tunnel, reason);
                co_return;
            }
        }
        if (error == asio::error::eof) {
            // The peer learns of the end from the event that follows even when this frame is lost.
            StreamFrame ending{StreamFrame::TunnelEnd{key.id}};
            co_await self->relay(key, ending);
            const std::optional<std::string> noReason;
            co_await self->finish(key, tunnel, noReason);
            co_return;
        }
        if (error) {
            // A cancelled read belongs to a tunnel that was closed; finish finds it gone.
            const std::optional<std::string> reason = error.message();
            co_await self->finish(key, tunnel, reason);
            co_return;
        }
        // The tunnel may have been closed or replaced while relay was suspended.
        if (!self->isCurrent(key, tunnel))
            co_return;
    }
}

asio::awaitable<void> LoopbackTunnelService::writeLoop(TunnelPointer tunnel)
{
    while (!tunnel->outgoing.empty()) {
        std::deque<Foundation::Bytes> batch;
        // Chunks that arrive during the write collect in outgoing for the next round. The batch
        // owns the memory that buffers points into, so it must live until async_write completes.
        batch.swap(tunnel->outgoing);
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(batch.size());
        std::size_t batchBytes = 0;
        for (const auto& chunk : batch) {
            buffers.push_back(asio::buffer(chunk));
            batchBytes += chunk.size();
        }
        auto [error, written] = co_await asio::async_write(tunnel->socket, buffers, noThrow);
        tunnel->unwrittenBytes -= batchBytes;
        if (error) {
            // The read side sees the same failure and finishes the tunnel.
            tunnel->outgoing.clear();
            tunnel->unwrittenBytes = 0;
            tunnel->writing = false;
            co_return;
        }
    }
    if (tunnel->endRequested && !tunnel->endSent) {
        tunnel->endSent = true;
        boost::system::error_code ignored; // A socket closed meanwhile has nothing to end.
        tunnel->socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    // No co_await lies between the last check of the queue and this line, so no chunk can slip in
    // between and be left without a writer.
    tunnel->writing = false;
}

asio::awaitable<bool> LoopbackTunnelService::relay(const Key& key, StreamFrame& frame)
{
    try {
        std::string peer = key.peer;
        // The frame is moved out, so a caller cannot send it again after a failure.
        asio::awaitable<void> sending = send_(std::move(peer), std::move(frame));
        co_await std::move(sending);
        co_return true;
    } catch (const std::exception& error) {
        Support::tunnelLogger().debug(
            "tunnel " + std::to_string(key.id) + " could not relay: " + std::string(error.what()));
        co_return false;
    }
}

asio::awaitable<void> LoopbackTunnelService::finish(
    const Key& key, const TunnelPointer& tunnel, const std::optional<std::string>& reason)
{
    if (!isCurrent(key, tunnel))
        co_return;
    // Removed before closed_ suspends, so a second finish for this tunnel finds it gone and the
    // peer is told at most once.
    remove(tunnels_.find(key));
    std::string peer = key.peer;
    std::optional<std::string> told = reason;
    asio::awaitable<void> telling = closed_(std::move(peer), key.id, std::move(told));
    co_await std::move(telling);
}

} // namespace Ambrel::Tunnels
