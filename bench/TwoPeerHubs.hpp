/*
 * Runs two peers in one process, so that a caller can send between them and wait for the outcome.
 * TwoHubs asks a Meeting for both device records and for a relay endpoint per hub, builds the hubs
 * on its own io_context and then starts the threads that run it. Its constructor returns once both
 * hubs have their pairing, have started and the meeting is open. Work then goes through run, which
 * blocks the caller until the coroutine ends. The destructor goes the other way: meeting, hubs,
 * context, threads.
 */
#pragma once

// Two peer hubs, A and B, paired and joined by a relay (the tests' in-memory one unless told
// otherwise) on a context of their own: what the relay benchmarks send through.
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/InMemoryRelay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace TwoPeerHubs {

// The record carries just the public half of the key pair; the hub gets the whole identity
// separately, through PeerHub::make.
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

// Where the hubs meet: it names the two devices and gives each its road to the relay.
class Meeting {
public:
    virtual ~Meeting() = default;
    // The device records of A and B, in that order.
    virtual std::pair<AmbrelClient::Device, AmbrelClient::Device> devices(
        const AmbrelProtocol::DeviceIdentity& a, const AmbrelProtocol::DeviceIdentity& b) = 0;
    // Called before the context has a thread, so an override must not wait here for work it posts
    // to the executor.
    virtual std::shared_ptr<AmbrelClient::PeerRelay> join(const std::string& deviceId, asio::any_io_executor executor) = 0;
    // After the hubs started, and before they stop.
    virtual asio::awaitable<void> open() { co_return; }
    virtual asio::awaitable<void> close() { co_return; }
};

class InMemoryMeeting final : public Meeting {
public:
    std::pair<AmbrelClient::Device, AmbrelClient::Device> devices(
        const AmbrelProtocol::DeviceIdentity& a, const AmbrelProtocol::DeviceIdentity& b) override
    {
        return {deviceOf("device-a", a), deviceOf("device-b", b)};
    }
    std::shared_ptr<AmbrelClient::PeerRelay> join(const std::string& deviceId, asio::any_io_executor executor) override
    {
        return relay_->join(deviceId, std::move(executor));
    }

private:
    // Both joins go through this one object, which is how the two hubs reach each other.
    std::shared_ptr<TestSupport::InMemoryRelay> relay_ = std::make_shared<TestSupport::InMemoryRelay>(false);
};

// B answers through `delegate`; both run on `threads` threads.
struct TwoHubs {
    // The parameters hide the members of the same name and are moved from, so the body must say
    // this->meeting and this->delegate.
    explicit TwoHubs(std::shared_ptr<AmbrelClient::PeerHubDelegate> delegate,
        std::shared_ptr<Meeting> meeting = std::make_shared<InMemoryMeeting>(), int threads = 2)
        : delegate(std::move(delegate))
        , meeting(std::move(meeting))
    {
        using namespace AmbrelClient;
        std::tie(a, b) = this->meeting->devices(identityA, identityB);
        Pairing pairing;
        pairing.id = "pairing";
        pairing.macDeviceId = b.id;
        pairing.iosDeviceId = a.id;
        pairing.status = PairingStatus::Active;
        pairing.mac = b;
        pairing.ios = a;
        // A takes the pairing's iOS side and B its Mac side, and both hubs are given the same
        // record.
        hubA = PeerHub::make(context.get_executor(), this->meeting->join(a.id, context.get_executor()), identityA, a.id);
        hubB = PeerHub::make(context.get_executor(), this->meeting->join(b.id, context.get_executor()), identityB, b.id);
        // Needs at least one thread: with none, the run below would wait forever. The work guard
        // keeps idle threads from leaving context.run().
        for (int index = 0; index < threads; ++index)
            runners.emplace_back([this] { context.run(); });
        run([this, pairing]() -> asio::awaitable<void> {
            std::vector<Pairing> forA{pairing};
            std::vector<Pairing> forB{pairing};
            // Pairings and B's delegate are set before either hub starts, so a started hub already
            // has them.
            co_await hubA->updatePairings(std::move(forA));
            co_await hubB->updatePairings(std::move(forB));
            co_await hubB->setDelegate(this->delegate);
            co_await hubA->start();
            co_await hubB->start();
            co_await this->meeting->open();
        });
    }
    // Must not run on one of the runners, which would then wait for itself in join.
    ~TwoHubs()
    {
        run([this]() -> asio::awaitable<void> {
            co_await meeting->close();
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

    // The closure stays in the parameter until get() returns. That matters because a coroutine
    // lambda reads its captures from the closure, not from its own frame. An exception in the
    // coroutine is rethrown to the caller.
    template <typename Start>
    void run(Start start)
    {
        asio::co_spawn(context, start(), asio::use_future).get();
    }

    // Declared first and so destroyed last, after the hubs and the work guard that use its
    // executor.
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    AmbrelProtocol::DeviceIdentity identityA = AmbrelProtocol::DeviceIdentity::generate();
    AmbrelProtocol::DeviceIdentity identityB = AmbrelProtocol::DeviceIdentity::generate();
    std::shared_ptr<AmbrelClient::PeerHubDelegate> delegate;
    std::shared_ptr<Meeting> meeting;
    AmbrelClient::Device a;
    AmbrelClient::Device b;
    std::shared_ptr<AmbrelClient::PeerHub> hubA;
    std::shared_ptr<AmbrelClient::PeerHub> hubB;
    std::vector<std::thread> runners;
};

} // namespace TwoPeerHubs
