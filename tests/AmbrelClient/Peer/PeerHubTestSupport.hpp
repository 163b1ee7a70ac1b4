#pragma once

#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

// Monotonic time that moves with a ManualWaitClock.
class ManualUptime final : public Platform::UptimeClock {
public:
    explicit ManualUptime(std::shared_ptr<ManualWaitClock> clock)
        : clock_(std::move(clock))
    {
    }
    double now() const override { return std::chrono::duration<double>(clock_->now()).count(); }

private:
    std::shared_ptr<ManualWaitClock> clock_;
};

inline ManualWaitClock::Duration seconds(double value)
{
    return std::chrono::duration_cast<ManualWaitClock::Duration>(std::chrono::duration<double>(value));
}

// A device with its own key pair, as the service lists it.
struct TestDevice {
    AmbrelProtocol::DeviceIdentity identity = AmbrelProtocol::DeviceIdentity::generate();
    AmbrelClient::Device record;

    TestDevice(std::string id, std::string name, AmbrelClient::DeviceKind kind,
        std::optional<AmbrelProtocol::MacRole> role = std::nullopt, bool online = true)
    {
        record.id = std::move(id);
        record.name = std::move(name);
        record.kind = kind;
        record.macRole = role;
        record.online = online;
        record.agreementKey = identity.publicAgreementKey();
        record.signingKey = identity.publicSigningKey();
    }
};

// An active pairing between a Mac and the device that joined it.
inline AmbrelClient::Pairing activePairing(const AmbrelClient::Device& mac, const AmbrelClient::Device& joined)
{
    AmbrelClient::Pairing pairing;
    pairing.id = mac.id + "+" + joined.id;
    pairing.macDeviceId = mac.id;
    pairing.iosDeviceId = joined.id;
    pairing.status = AmbrelClient::PairingStatus::Active;
    pairing.macConfirmed = pairing.iosConfirmed = true;
    pairing.mac = mac;
    pairing.ios = joined;
    return pairing;
}

// A delegate that records what reaches it, in order, and answers requests with `answer`.
class RecordingDelegate final : public AmbrelClient::PeerHubDelegate {
public:
    struct Received {
        std::string what; // "request", "event" or "stream"
        std::string from;
        std::optional<AmbrelProtocol::RPCRequest> request;
        std::optional<AmbrelProtocol::HostEvent> event;
        std::optional<AmbrelProtocol::StreamFrame> stream;
    };
    using Answer = std::function<AmbrelProtocol::RPCResponse(const AmbrelProtocol::RPCRequest&, const AmbrelClient::Device&)>;

    explicit RecordingDelegate(Answer answer = {})
        : answer_(std::move(answer))
    {
    }

    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(
        AmbrelClient::PeerHub&, AmbrelProtocol::RPCRequest request, AmbrelClient::Device from) override
    {
        record(Received{"request", from.id, request, std::nullopt, std::nullopt});
        if (beforeAnswer)
            co_await beforeAnswer();
        if (answer_)
            co_return answer_(request, from);
        co_return AmbrelProtocol::RPCResponse{request.id, Foundation::JSONValue(nullptr), std::nullopt};
    }
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent event, AmbrelClient::Device from) override
    {
        record(Received{"event", from.id, std::nullopt, event, std::nullopt});
        co_return;
    }
    asio::awaitable<void> handleStream(
        AmbrelClient::PeerHub&, AmbrelProtocol::StreamFrame frame, AmbrelClient::Device from) override
    {
        record(Received{"stream", from.id, std::nullopt, std::nullopt, frame});
        co_return;
    }

    // Awaited before each answer, when set; lets a test hold answers back.
    std::function<asio::awaitable<void>()> beforeAnswer;

    std::vector<Received> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t count(const std::string& what) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(received_.begin(), received_.end(), [&](const Received& item) { return item.what == what; }));
    }

private:
    void record(Received item)
    {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(item));
    }

    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

inline asio::awaitable<void> pauseFor(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// The failure of the work, as the sentence it carries; "no failure" when it succeeded.
template <typename T>
asio::awaitable<std::string> failureOf(asio::awaitable<T> work)
{
    try {
        co_await std::move(work);
    } catch (const std::exception& error) {
        co_return error.what();
    }
    co_return "no failure";
}

// The pairings as a list, built outside any awaited expression.
template <typename... Pairings>
std::vector<AmbrelClient::Pairing> pairingsOf(Pairings... pairings)
{
    std::vector<AmbrelClient::Pairing> list;
    (list.push_back(std::move(pairings)), ...);
    return list;
}

// Ends the test's context with the task's failure.
inline void rethrowFailure(std::exception_ptr failure)
{
    if (failure)
        std::rethrow_exception(failure);
}

// Devices, the relay between them and the clock of their hubs.
struct PeerNetwork {
    explicit PeerNetwork(asio::any_io_executor executor)
        : executor(std::move(executor))
    {
    }

    std::shared_ptr<AmbrelClient::PeerHub> hub(const TestDevice& device, AmbrelClient::PeerHubOptions options = {})
    {
        options.clock = clock;
        options.uptime = std::make_shared<ManualUptime>(clock);
        auto endpoint = relay->join(device.record.id, executor);
        endpoints[device.record.id] = endpoint;
        return AmbrelClient::PeerHub::make(executor, endpoint, device.identity, device.record.id, options);
    }

    // Returns once the hub has taken every event its relay gave it.
    asio::awaitable<void> drained(const TestDevice& device, const std::shared_ptr<AmbrelClient::PeerHub>& hub)
    {
        co_await until([&] { return endpoints.at(device.record.id)->events().size() == 0; });
        co_await hub->pendingCallCount(); // A round on the hub's strand: the last event is handled.
    }

    std::map<std::string, std::shared_ptr<AmbrelClient::PeerRelay>> endpoints;

    asio::any_io_executor executor;
    std::shared_ptr<ManualWaitClock> clock = std::make_shared<ManualWaitClock>();
    std::shared_ptr<InMemoryRelay> relay = std::make_shared<InMemoryRelay>();
    TestDevice client{"client-mac", "Client", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Client};
    TestDevice proxy{"proxy-mac", "Proxy", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy};
    TestDevice phone{"phone", "Phone", AmbrelClient::DeviceKind::IOS};
    // Paired, but never on the relay: what is sent to them is lost.
    TestDevice silent{"silent-mac", "Silent", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy};
    TestDevice quiet{"quiet-mac", "Quiet", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy};
};

} // namespace TestSupport
