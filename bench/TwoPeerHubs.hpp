#pragma once

// Two peer hubs, A and B, paired and joined by the tests' in-memory relay on a context of their
// own: what the relay benchmarks send through.
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TwoPeerHubs {

inline AmbrelClient::Device deviceOf(const std::string& id, const AmbrelProtocol::DeviceIdentity& identity)
{
    AmbrelClient::Device device;
    device.id = id;
    device.name = id;
    device.online = true;
    device.macRole = AmbrelProtocol::MacRole::Proxy;
    device.agreementKey = identity.publicAgreementKey();
    return device;
}

// B answers through `delegate`; both run on `threads` threads.
struct TwoHubs {
    explicit TwoHubs(std::shared_ptr<AmbrelClient::PeerHubDelegate> delegate, int threads = 2)
        : delegate(std::move(delegate))
    {
        using namespace AmbrelClient;
        const Device a = deviceOf("device-a", identityA);
        const Device b = deviceOf("device-b", identityB);
        Pairing pairing;
        pairing.id = "pairing";
        pairing.macDeviceId = b.id;
        pairing.iosDeviceId = a.id;
        pairing.status = PairingStatus::Active;
        pairing.mac = b;
        pairing.ios = a;
        hubA = PeerHub::make(context.get_executor(), relay->join(a.id, context.get_executor()), identityA, a.id);
        hubB = PeerHub::make(context.get_executor(), relay->join(b.id, context.get_executor()), identityB, b.id);
        for (int index = 0; index < threads; ++index)
            runners.emplace_back([this] { context.run(); });
        run([this, pairing]() -> asio::awaitable<void> {
            std::vector<Pairing> forA{pairing};
            std::vector<Pairing> forB{pairing};
            co_await hubA->updatePairings(std::move(forA));
            co_await hubB->updatePairings(std::move(forB));
            co_await hubB->setDelegate(this->delegate);
            co_await hubA->start();
            co_await hubB->start();
        });
    }
    ~TwoHubs()
    {
        run([this]() -> asio::awaitable<void> {
            co_await hubA->stop();
            co_await hubB->stop();
        });
        work.reset();
        context.stop();
        for (auto& runner : runners)
            runner.join();
    }
    TwoHubs(const TwoHubs&) = delete;
    TwoHubs& operator=(const TwoHubs&) = delete;

    template <typename Start>
    void run(Start start)
    {
        asio::co_spawn(context, start(), asio::use_future).get();
    }

    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    std::shared_ptr<TestSupport::InMemoryRelay> relay = std::make_shared<TestSupport::InMemoryRelay>(false);
    AmbrelProtocol::DeviceIdentity identityA = AmbrelProtocol::DeviceIdentity::generate();
    AmbrelProtocol::DeviceIdentity identityB = AmbrelProtocol::DeviceIdentity::generate();
    std::shared_ptr<AmbrelClient::PeerHubDelegate> delegate;
    std::shared_ptr<AmbrelClient::PeerHub> hubA;
    std::shared_ptr<AmbrelClient::PeerHub> hubB;
    std::vector<std::thread> runners;
};

} // namespace TwoPeerHubs
