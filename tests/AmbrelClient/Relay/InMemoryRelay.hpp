#pragma once

#include "AmbrelClient/Relay/PeerRelay.hpp"
#include "AmbrelClient/Service/APIError.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// A relay in memory for peer hubs: each device joins with an endpoint; a frame sent through
// one is stamped with the sender as "from" and appears as an envelope event at the endpoint of
// its "to", or is lost when that device has not joined. Every relayed frame is kept, so a test
// can deliver one again. Usable from any thread.
class InMemoryRelay : public std::enable_shared_from_this<InMemoryRelay> {
public:
    class Endpoint final : public AmbrelClient::PeerRelay {
    public:
        Endpoint(std::shared_ptr<InMemoryRelay> relay, std::string deviceId, asio::any_io_executor executor)
            : relay_(std::move(relay))
            , deviceId_(std::move(deviceId))
            , events_(std::move(executor), std::numeric_limits<std::size_t>::max())
        {
        }
        EventQueue& events() override { return events_; }
        asio::awaitable<void> send(AmbrelProtocol::EnvelopeFrame frame) override
        {
            relay_->route(deviceId_, std::move(frame));
            co_return;
        }

    private:
        std::shared_ptr<InMemoryRelay> relay_;
        std::string deviceId_;
        EventQueue events_;
    };

    // Without keeping, relayed() stays empty: for long runs.
    explicit InMemoryRelay(bool keepFrames = true)
        : keepFrames_(keepFrames)
    {
    }

    std::shared_ptr<Endpoint> join(const std::string& deviceId, asio::any_io_executor executor)
    {
        auto endpoint = std::make_shared<Endpoint>(shared_from_this(), deviceId, std::move(executor));
        std::lock_guard lock(mutex_);
        endpoints_[deviceId] = endpoint;
        return endpoint;
    }

    // While refused, every send throws the connection's "Can't reach the server".
    void refuseSends(bool refuse)
    {
        std::lock_guard lock(mutex_);
        refusing_ = refuse;
    }

    // Puts the event in front of the device's hub, as its connection would.
    void inject(const std::string& deviceId, AmbrelClient::AmbrelConnectionEvent event)
    {
        std::shared_ptr<Endpoint> endpoint;
        {
            std::lock_guard lock(mutex_);
            endpoint = endpoints_.at(deviceId).lock();
        }
        if (endpoint)
            endpoint->events().push(std::move(event));
    }

    // The frames relayed so far, "from" stamped, oldest first.
    std::vector<AmbrelProtocol::EnvelopeFrame> relayed() const
    {
        std::lock_guard lock(mutex_);
        return relayed_;
    }

    // Delivers the relayed frame again.
    void redeliver(std::size_t index)
    {
        const auto frame = relayed().at(index);
        inject(frame.header.to, AmbrelClient::AmbrelConnectionEvent{frame});
    }

private:
    void route(const std::string& sender, AmbrelProtocol::EnvelopeFrame frame)
    {
        std::shared_ptr<Endpoint> target;
        {
            std::lock_guard lock(mutex_);
            if (refusing_)
                throw AmbrelClient::APIError::network();
            frame.header.from = sender;
            if (keepFrames_)
                relayed_.push_back(frame);
            const auto found = endpoints_.find(frame.header.to);
            if (found != endpoints_.end())
                target = found->second.lock();
        }
        if (target)
            target->events().push(AmbrelClient::AmbrelConnectionEvent{std::move(frame)});
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Endpoint>> endpoints_;
    std::vector<AmbrelProtocol::EnvelopeFrame> relayed_;
    bool refusing_ = false;
    const bool keepFrames_;
};

} // namespace TestSupport
