/*
 * Relays bytes between local TCP clients and a transport to another computer. forward() opens a
 * loopback acceptor and spawns acceptLoop, which hands each connection to accept(); that records
 * the tunnel, asks the far end to open it and then starts readLoop. readLoop carries bytes from
 * the local socket to the transport, while receive() carries frames the other way, and both meet
 * in the shared Tunnel record. The coroutines are meant for one strand, so the maps need no lock
 * and code between two co_awaits runs undivided. After a wait, a tunnel may be gone from the map,
 * so it is looked up again.
 */
#include "Ambrel/Tunnels/TunnelManager.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/FileRequests.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <limits>
#include <vector>

namespace Ambrel::Tunnels {

namespace {

using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::StreamFrame;
using Platform::noThrow;
using Seconds = std::chrono::duration<double>;
using tcp = asio::ip::tcp;

// A request that fails, by this limit or otherwise, makes accept() drop the local connection.
constexpr Seconds tunnelOpenTimeout{15};
constexpr Seconds tunnelCloseTimeout{10};
// Ports below this one need privileges, so such a remote port is served on any free port.
constexpr std::int64_t firstUnprivilegedPort = 1024;

// Skips 0 on the wrap: 4294967295 is followed by 1.
std::uint32_t tunnelIdAfter(std::uint32_t id)
{
    return id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
}

std::uint16_t preferredLocalPort(std::int64_t remotePort)
{
    // Clamping comes before the cast, which would otherwise wrap: 70000 gives 65535 instead of
    // 4464. Port 80 gives 0, which lets the system choose, and 3000 stays 3000. Only the local
    // port is affected; the tunnel request still carries the remote port as given.
    const std::int64_t clamped = std::clamp<std::int64_t>(remotePort, 0, 65535);
    return clamped < firstUnprivilegedPort ? 0 : static_cast<std::uint16_t>(clamped);
}

// The other Mac may have closed its side already; its answer changes nothing here.
asio::awaitable<void> tellTunnelClosed(std::shared_ptr<MacTransport> transport, std::uint32_t tunnelId)
{
    try {
        // Runs detached from the tunnel, which is already out of the map, so it works from the id
        // alone and holds its own share of the transport.
        const AmbrelProtocol::TunnelRef params{tunnelId};
        asio::awaitable<void> telling = transport->request(RPCMethod::TunnelClose, params, tunnelCloseTimeout);
        co_await std::move(telling);
    } catch (const std::exception& error) {
        Support::tunnelLogger().debug(
            "tunnel " + std::to_string(tunnelId) + " close notice failed: " + std::string(error.what()));
    }
}

// Whether the transport took the frame.
asio::awaitable<bool> sendTunnelFrame(MacTransport& transport, StreamFrame frame, std::uint32_t tunnelId)
{
    try {
        co_await transport.sendStream(std::move(frame));
        co_return true;
    } catch (const std::exception& error) {
        Support::tunnelLogger().debug(
            "tunnel " + std::to_string(tunnelId) + " could not send: " + std::string(error.what()));
        // Turning the exception into a result lets readLoop close the tunnel on a failed send, yet
        // ignore a failed end frame.
        co_return false;
    }
}

} // namespace

TunnelError TunnelError::listenFailed(const std::string& reason)
{
    return TunnelError("Could not open a local port: " + reason);
}

// Shared by the map and the coroutines that are using it, so the socket object outlives its
// removal from the map while a read or write is finishing. The two flags track the half-closes:
// whichever direction ends second closes the tunnel.
struct TunnelManager::Tunnel {
    Tunnel(std::uint32_t id, std::int64_t remotePort, tcp::socket socket)
        : id(id)
        , remotePort(remotePort)
        , socket(std::move(socket))
    {
    }

    std::uint32_t id;
    std::int64_t remotePort;
    tcp::socket socket;
    // The local client has ended its sending and the end was passed on.
    bool localEnded = false;
    // The other Mac has sent the end of its side.
    bool remoteEnded = false;
};

std::shared_ptr<TunnelManager> TunnelManager::create(
    asio::any_io_executor executor, std::shared_ptr<MacTransport> transport, std::uint32_t firstId)
{
    // The constructor is private, so std::make_shared cannot reach it; shared ownership is needed
    // from the start because forward() calls shared_from_this().
    return std::shared_ptr<TunnelManager>(new TunnelManager(std::move(executor), std::move(transport), firstId));
}

TunnelManager::TunnelManager(
    asio::any_io_executor executor, std::shared_ptr<MacTransport> transport, std::uint32_t firstId)
    : strand_(asio::make_strand(std::move(executor)))
    , transport_(std::move(transport))
    , nextId_(firstId == 0 ? 1 : firstId)
{
}

asio::awaitable<std::pair<std::int64_t, std::uint16_t>> TunnelManager::forward(std::int64_t remotePort)
{
    assert(strand_.running_in_this_thread());
    // Nothing suspends between this lookup and the store below, so two calls for the same port
    // cannot each open a listener.
    if (auto found = listeners_.find(remotePort); found != listeners_.end())
        co_return std::make_pair(remotePort, found->second.localPort);

    const std::uint16_t preferred = preferredLocalPort(remotePort);
    boost::system::error_code error;
    Listener listener = makeListener(preferred, error);
    // With 3000 taken, the second try binds port 0. A remote port such as 80 already started at 0,
    // so its failure is final.
    if (error && preferred != 0)
        listener = makeListener(0, error); // The preferred port is only a wish.
    if (error)
        throw TunnelError::listenFailed(error.message());

    listeners_[remotePort] = listener;
    // The loop takes the manager as a shared pointer parameter, since a coroutine keeps its
    // parameters in its frame but does not extend the life of `this`.
    asio::co_spawn(strand_, acceptLoop(shared_from_this(), remotePort, listener.acceptor),
        Platform::logFailure(Support::tunnelLogger(), "Tunnel listener"));
    co_return std::make_pair(remotePort, listener.localPort);
}

TunnelManager::Listener TunnelManager::makeListener(std::uint16_t port, boost::system::error_code& error)
{
    auto acceptor = std::make_shared<tcp::acceptor>(strand_);
    acceptor->open(tcp::v4(), error);
    // Reuse lets a port come back at once after its last tunnel closed; a port that another
    // socket listens on is still refused.
    if (!error)
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor->bind({asio::ip::address_v4::loopback(), port}, error);
    if (!error)
        acceptor->listen(asio::socket_base::max_listen_connections, error);
    // The returned listener has no acceptor here, so the caller must look at `error` before using
    // it.
    if (error)
        return Listener{};
    // For port 0 the number is known only after the bind, so it is read back from the socket.
    const tcp::endpoint local = acceptor->local_endpoint(error);
    return Listener{acceptor, local.port()};
}

asio::awaitable<void> TunnelManager::acceptLoop(
    std::shared_ptr<TunnelManager> self, std::int64_t remotePort, std::shared_ptr<tcp::acceptor> acceptor)
{
    for (;;) {
        auto [error, connection] = co_await acceptor->async_accept(noThrow);
        if (error == asio::error::operation_aborted)
            co_return; // Stopped.
        if (error == asio::error::connection_aborted)
            continue; // The client gave up before it was accepted.
        if (error) {
            // The entry stays until the owner stops this port, which tells it apart from a port
            // that was never forwarded.
            Support::tunnelLogger().error(
                "listener for :" + std::to_string(remotePort) + " failed: " + error.message());
            boost::system::error_code ignored;
            acceptor->close(ignored);
            co_return;
        }
        // Spawned on its own so that a slow answer to one tunnel request does not hold up the next
        // accept.
        asio::co_spawn(self->strand_, self->accept(std::move(connection), remotePort),
            Platform::logFailure(Support::tunnelLogger(), "Tunnel accept"));
    }
}

asio::awaitable<void> TunnelManager::accept(tcp::socket connection, std::int64_t remotePort)
{
    assert(strand_.running_in_this_thread());
    const std::uint32_t id = takeId();
    auto tunnel = std::make_shared<Tunnel>(id, remotePort, std::move(connection));
    // Recorded before the request goes out, so that stop() can find the tunnel while it is still
    // opening.
    tunnels_[id] = tunnel;

    bool opened = true;
    try {
        const AmbrelProtocol::TunnelOpenParams params{remotePort, id};
        asio::awaitable<void> opening = transport_->request(RPCMethod::TunnelOpen, params, tunnelOpenTimeout);
        co_await std::move(opening);
    } catch (const std::exception& error) {
        // The local client sees its connection closed; the other Mac has nothing to close.
        Support::tunnelLogger().debug("tunnel " + std::to_string(id) + " not opened: " + std::string(error.what()));
        opened = false;
    }
    // Compares the pointer, not just the id, since after a wrap the id could belong to a newer
    // tunnel.
    if (find(id) != tunnel)
        co_return; // Stopped while the other Mac answered.
    if (!opened) {
        remove(tunnels_.find(id), false);
        co_return;
    }
    asio::co_spawn(strand_, readLoop(shared_from_this(), tunnel),
        Platform::logFailure(Support::tunnelLogger(), "Tunnel relay"));
}

asio::awaitable<void> TunnelManager::readLoop(std::shared_ptr<TunnelManager> self, TunnelPointer tunnel)
{
    std::vector<std::uint8_t> buffer(maxReadBytes);
    const std::uint32_t id = tunnel->id;
    for (;;) {
        if (self->find(id) != tunnel || tunnel->localEnded)
            co_return;
        auto [error, count] = co_await tunnel->socket.async_read_some(asio::buffer(buffer), noThrow);
        // Bytes are handled before the error, so any that came with it go out ahead of the end
        // frame. The next read waits for the send, which keeps the frames in read order.
        if (count > 0) {
            StreamFrame data{StreamFrame::TunnelData{id, Foundation::Bytes(buffer.begin(), buffer.begin() + count)}};
            if (!co_await sendTunnelFrame(*self->transport_, std::move(data), id)) {
                self->closeTunnel(tunnel, true);
                co_return;
            }
        }
        if (error == asio::error::eof) {
            tunnel->localEnded = true;
            StreamFrame ending{StreamFrame::TunnelEnd{id}};
            co_await sendTunnelFrame(*self->transport_, std::move(ending), id); // The close notice follows anyway.
            // The far end may have finished during the send above. If receive() closed the tunnel
            // then, this second close finds nothing.
            if (tunnel->remoteEnded)
                self->closeTunnel(tunnel, true);
            co_return;
        }
        if (error) {
            self->closeTunnel(tunnel, true); // Nothing when the tunnel was closed meanwhile.
            co_return;
        }
    }
}

asio::awaitable<void> TunnelManager::receive(StreamFrame frame)
{
    assert(strand_.running_in_this_thread());
    if (auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value)) {
        const TunnelPointer tunnel = find(data->tunnelId);
        if (!tunnel)
            co_return; // The tunnel may have closed while the frame travelled.
        // The local pointer keeps the socket object alive during the write, and the bytes stay in
        // `frame`, which this coroutine owns.
        auto [error, written] = co_await asio::async_write(tunnel->socket, asio::buffer(data->data), noThrow);
        if (error)
            closeTunnel(tunnel, true);
        co_return;
    }
    if (auto* ending = std::get_if<StreamFrame::TunnelEnd>(&frame.value)) {
        const TunnelPointer tunnel = find(ending->tunnelId);
        if (!tunnel)
            co_return;
        tunnel->remoteEnded = true;
        boost::system::error_code ignored; // A client that left has nothing to end.
        // Only the sending half is shut, so the client reads end of file but can still send its
        // remaining bytes through readLoop.
        tunnel->socket.shutdown(tcp::socket::shutdown_send, ignored);
        if (tunnel->localEnded)
            closeTunnel(tunnel, true);
    }
}

asio::awaitable<void> TunnelManager::close(std::uint32_t tunnelId, bool notify)
{
    assert(strand_.running_in_this_thread());
    if (auto found = tunnels_.find(tunnelId); found != tunnels_.end())
        remove(found, notify);
    co_return;
}

asio::awaitable<void> TunnelManager::stop(std::int64_t remotePort)
{
    assert(strand_.running_in_this_thread());
    if (auto found = listeners_.find(remotePort); found != listeners_.end()) {
        closeListener(found->second);
        listeners_.erase(found);
    }
    for (auto entry = tunnels_.begin(); entry != tunnels_.end();) {
        // remove() erases the entry, so the iterator moves on before the call; erasing from a
        // std::map leaves the others valid.
        if (entry->second->remotePort == remotePort)
            remove(entry++, true);
        else
            ++entry;
    }
    co_return;
}

asio::awaitable<void> TunnelManager::stopAll()
{
    assert(strand_.running_in_this_thread());
    for (auto& [remotePort, listener] : listeners_)
        closeListener(listener);
    listeners_.clear();
    // The notices are only spawned, so this returns without waiting for their answers.
    while (!tunnels_.empty())
        remove(tunnels_.begin(), true);
    co_return;
}

std::optional<std::uint16_t> TunnelManager::localPort(std::int64_t remotePort) const
{
    auto found = listeners_.find(remotePort);
    if (found == listeners_.end())
        return std::nullopt;
    return found->second.localPort;
}

std::uint32_t TunnelManager::takeId()
{
    // After a wrap, an id still held by a long-lived tunnel is passed over.
    std::uint32_t id = nextId_;
    while (tunnels_.contains(id))
        id = tunnelIdAfter(id);
    // With 4294967295 next and 1 still held, this call returns 4294967295 and stores 1; the
    // following call passes over 1, returns 2 and stores 3.
    nextId_ = tunnelIdAfter(id);
    return id;
}

TunnelManager::TunnelPointer TunnelManager::find(std::uint32_t tunnelId) const
{
    auto found = tunnels_.find(tunnelId);
    return found == tunnels_.end() ? nullptr : found->second;
}

void TunnelManager::closeTunnel(const TunnelPointer& tunnel, bool notify)
{
    // Both directions may try to close the same tunnel; the pointer check makes the later call do
    // nothing, even if the id has been given out again.
    auto found = tunnels_.find(tunnel->id);
    if (found != tunnels_.end() && found->second == tunnel)
        remove(found, notify);
}

void TunnelManager::remove(std::map<std::uint32_t, TunnelPointer>::iterator entry, bool notify)
{
    // Copied first because the erase below invalidates `entry`. Closing the socket cancels a
    // pending read or write, whose coroutine then finds the tunnel gone and sends no second
    // notice.
    const std::uint32_t id = entry->first;
    boost::system::error_code ignored; // Closing only fails for a socket that is closed already.
    entry->second->socket.close(ignored);
    tunnels_.erase(entry);
    if (notify)
        asio::co_spawn(strand_, tellTunnelClosed(transport_, id),
            Platform::logFailure(Support::tunnelLogger(), "Tunnel close notice"));
}

void TunnelManager::closeListener(const Listener& listener)
{
    boost::system::error_code ignored; // A listener that failed is closed already.
    // The pointer is set for every stored listener, as forward() throws before storing a failed
    // one. Closing cancels the pending accept, which ends acceptLoop.
    listener.acceptor->close(ignored);
}

} // namespace Ambrel::Tunnels
