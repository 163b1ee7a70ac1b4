#pragma once

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "ModelHarness.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ModelRelayRig {

using AmbrelProtocol::HostEvent;

inline constexpr const char* proxyId = "5A6B7C8D-9EA0-41B2-83C4-D5E6F7A8B9C0";
inline constexpr const char* secondPhone = "6B7C8D9E-A0B1-42C3-94D5-E6F7A8B9C0D1";

// A Proxy model whose hub is on an in-memory relay, with the Client Mac `RoutingHarness::clientA`
// and the phone `RoutingHarness::phone` on hubs of their own that record what reaches them.
// Built and used inside one run of an io_context.
struct Rig {
    explicit Rig(asio::any_io_executor executor)
        : net(executor)
    {
    }

    // Pairs the three hubs, hands the Proxy's to the model and starts them.
    asio::awaitable<void> start(Ambrel::App::AppModel& model)
    {
        proxyHub = net.hub(proxy);
        clientHub = net.hub(client);
        phoneHub = net.hub(phone);
        co_await clientHub->setDelegate(atClient);
        co_await phoneHub->setDelegate(atPhone);
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record),
                TestSupport::activePairing(proxy.record, phone.record));
            co_await proxyHub->updatePairings(std::move(list));
        }
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record));
            co_await clientHub->updatePairings(std::move(list));
        }
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, phone.record));
            co_await phoneHub->updatePairings(std::move(list));
        }
        co_await clientHub->start();
        co_await phoneHub->start();
        Ambrel::App::AppModelTestAccess::relay(model).hub = proxyHub;
    }

    // Starts the hubs, then lets the Client Mac forward for the phone and for the second
    // phone and detach the second: one origin online, one listed offline.
    asio::awaitable<void> startWithOrigins(ModelHarness::ModelFixture& fixture)
    {
        co_await fixture.onMain(start(*fixture.model));
        const auto clientMac = RoutingHarness::clientMac(RoutingHarness::clientA);
        co_await fixture.admitOrigin(clientMac, RoutingHarness::phone);
        co_await fixture.admitOrigin(clientMac, secondPhone);
        co_await fixture.detachOrigin(clientMac, secondPhone);
    }

    // Returns once the Client Mac has taken everything the model sent it before: a marker sent
    // after it, in order on the same road, has arrived.
    asio::awaitable<void> settle(Ambrel::App::AppModel& model)
    {
        const std::string marker = "marker-" + std::to_string(++markersSent_);
        HostEvent event{HostEvent::SessionRemoved{marker}};
        auto sending = model.sendEvent(std::move(event),
            AmbrelProtocol::ProxyPrincipal::id(RoutingHarness::clientA, RoutingHarness::phone));
        co_await Platform::onStrand(model.mainStrand(), std::move(sending));
        co_await TestSupport::until([&] { return lastMarker() == marker; });
    }

    asio::awaitable<void> stop()
    {
        co_await clientHub->stop();
        co_await phoneHub->stop();
        co_await proxyHub->stop();
    }

    // The events that reached the Client Mac for its origins, unwrapped, markers left out:
    // "<origin> <event kind>".
    std::vector<std::string> proxiedEvents() const
    {
        std::vector<std::string> lines;
        for (const auto& inner : unwrapped())
            if (!isMarker(inner.second))
                lines.push_back(inner.first + " " + kindOf(inner.second));
        return lines;
    }

    // (origin, event) of each wrapped event, in arrival order.
    std::vector<std::pair<std::string, HostEvent>> unwrapped() const
    {
        std::vector<std::pair<std::string, HostEvent>> events;
        for (const auto& item : atClient->received()) {
            const auto* wrapped = item.event ? std::get_if<HostEvent::ProxyEvent>(&item.event->value) : nullptr;
            if (wrapped)
                events.emplace_back(wrapped->origin, AmbrelProtocol::wireDecode<HostEvent>(wrapped->payload));
        }
        return events;
    }

    static bool isMarker(const HostEvent& event)
    {
        const auto* removed = std::get_if<HostEvent::SessionRemoved>(&event.value);
        return removed && removed->sessionId.starts_with("marker-");
    }

    std::string lastMarker() const
    {
        std::string last;
        for (const auto& inner : unwrapped())
            if (isMarker(inner.second))
                last = std::get<HostEvent::SessionRemoved>(inner.second.value).sessionId;
        return last;
    }

    static std::string kindOf(const HostEvent& event)
    {
        static const char* const names[]
            = {"proxyEvent", "hostChanged", "sessionChanged", "sessionRemoved", "timeline", "screenStopped", "tunnelClosed", "usage"};
        return names[event.value.index()];
    }

    TestSupport::PeerNetwork net;
    TestSupport::TestDevice proxy{proxyId, "Proxy", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Proxy};
    TestSupport::TestDevice client{
        RoutingHarness::clientA, "Client", AmbrelClient::DeviceKind::Mac, AmbrelProtocol::MacRole::Client};
    TestSupport::TestDevice phone{RoutingHarness::phone, "Phone", AmbrelClient::DeviceKind::IOS};
    std::shared_ptr<AmbrelClient::PeerHub> proxyHub;
    std::shared_ptr<AmbrelClient::PeerHub> clientHub;
    std::shared_ptr<AmbrelClient::PeerHub> phoneHub;
    std::shared_ptr<TestSupport::RecordingDelegate> atClient = std::make_shared<TestSupport::RecordingDelegate>();
    std::shared_ptr<TestSupport::RecordingDelegate> atPhone = std::make_shared<TestSupport::RecordingDelegate>();

private:
    int markersSent_ = 0;
};

} // namespace ModelRelayRig
