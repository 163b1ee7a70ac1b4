/*
 * Plays the far side of a tunnel without any network between the two ends. Requests and outgoing
 * frames run on the strand of a loopback tunnel service, and whatever that service sends back or
 * closes is put into the inbox. Each open or close is also logged under a mutex, so a test thread
 * can read, count or await log lines while coroutines run elsewhere. The inbox must be set before
 * traffic is expected back, since frames that find none are dropped.
 */
#pragma once

#include "Ambrel/Proxy/WebInbox.hpp"
#include "Ambrel/Tunnels/LoopbackTunnelService.hpp"
#include "Ambrel/Tunnels/MacTransport.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TunnelTestSupport {

// Plays the other Mac in memory: its requests and tunnel frames go to a real tunnel service,
// whose frames and closings come back through the inbox, as the routing would hand them on.
// Writes down each request as "tunnel.open <id>" or "tunnel.close <id>".
class InMemoryMacTransport : public Ambrel::Tunnels::MacTransport {
public:
    // The callbacks hold a bare `this`, so the service must not call them once this object is
    // gone. They ignore the leading string, since there is only one peer here.
    explicit InMemoryMacTransport(asio::any_io_executor executor)
        : service_(Ambrel::Tunnels::LoopbackTunnelService::create(
              executor,
              [this](std::string, AmbrelProtocol::StreamFrame frame) { return deliver(std::move(frame)); },
              [this](std::string, std::uint32_t tunnelId, std::optional<std::string> reason) {
                  return deliverClosed(tunnelId, std::move(reason));
              }))
    {
    }

    std::string peerId() const override { return peer; }

    // The time limit is ignored, and a method other than the two tunnel ones is answered with null
    // and not logged.
    asio::awaitable<Foundation::JSONValue> requestRaw(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double>) override
    {
        if (method == AmbrelProtocol::RPCMethod::TunnelOpen) {
            const auto open = AmbrelProtocol::wireDecode<AmbrelProtocol::TunnelOpenParams>(params);
            // Logged before the service is asked, so a waitFor that returns true proves the
            // request arrived, not that the tunnel is open yet.
            record("tunnel.open " + std::to_string(open.tunnelId));
            std::string owner = peer;
            co_await Platform::onStrand(service_->strand(), service_->open(std::move(owner), open.tunnelId, open.port));
        } else if (method == AmbrelProtocol::RPCMethod::TunnelClose) {
            const auto ref = AmbrelProtocol::wireDecode<AmbrelProtocol::TunnelRef>(params);
            record("tunnel.close " + std::to_string(ref.tunnelId));
            std::string owner = peer;
            co_await Platform::onStrand(service_->strand(), service_->close(std::move(owner), ref.tunnelId));
        }
        co_return Foundation::JSONValue(nullptr);
    }

    // Frames of other kinds are dropped. The owner must be the same text that requestRaw opened
    // the tunnel with.
    asio::awaitable<void> sendStream(AmbrelProtocol::StreamFrame frame) override
    {
        std::string owner = peer;
        if (auto* data = std::get_if<AmbrelProtocol::StreamFrame::TunnelData>(&frame.value)) {
            // Only the bytes are moved out; the identifier read on the next line stays valid
            // because `frame` lives in the coroutine until it ends.
            Foundation::Bytes bytes = std::move(data->data);
            co_await Platform::onStrand(service_->strand(), service_->write(std::move(owner), data->tunnelId, std::move(bytes)));
        } else if (auto* ending = std::get_if<AmbrelProtocol::StreamFrame::TunnelEnd>(&frame.value)) {
            co_await Platform::onStrand(service_->strand(), service_->end(std::move(owner), ending->tunnelId));
        }
    }

    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Matches by prefix on a snapshot: "tunnel.open" counts every open, and "tunnel.open 1" would
    // count "tunnel.open 12" too.
    std::size_t count(const std::string& prefix)
    {
        const auto all = requests();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& line) { return line.starts_with(prefix); }));
    }

    // Waits until `request` has been made; false when it is not in a generous time.
    bool waitFor(const std::string& request)
    {
        // The condition is tested before sleeping, so a request made earlier counts at once. The
        // whole line must match, unlike in count. This blocks its thread, so another one has to
        // run the executor.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
            [&] { return std::find(requests_.begin(), requests_.end(), request) != requests_.end(); });
    }

    // Weak, so the transport does not keep the inbox alive. It is read without the mutex, so
    // assign it before frames can arrive.
    std::weak_ptr<Ambrel::Proxy::WebInbox> inbox;
    const std::string peer = "mac-ui";

private:
    asio::awaitable<void> deliver(AmbrelProtocol::StreamFrame frame)
    {
        if (auto target = inbox.lock())
            target->enqueue(std::move(frame));
        co_return;
    }
    asio::awaitable<void> deliverClosed(std::uint32_t tunnelId, std::optional<std::string> reason)
    {
        if (auto target = inbox.lock())
            target->enqueue(AmbrelProtocol::HostEvent{AmbrelProtocol::HostEvent::TunnelClosed{tunnelId, std::move(reason)}});
        co_return;
    }
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(line));
        // Wakes all waiters, as each may be waiting for a different line.
        changed_.notify_all();
    }

    std::shared_ptr<Ambrel::Tunnels::LoopbackTunnelService> service_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
};

} // namespace TunnelTestSupport
