#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Dispatch/DispatchHarness.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "Ambrel/Sessions/AgentSession.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ModelHarness {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::MacRole;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;

// An application model over a real host store, session registry and controller in a folder of
// the caller's, whose screen, input, desktop, lease and tunnels are recording fakes sharing one
// log. Built and used inside one run of an io_context.
class ModelFixture {
public:
    // `adjustSessions` and `adjustServices` change the sessions' and the model's services before
    // they are used.
    ModelFixture(asio::any_io_executor executor, const std::filesystem::path& folder, MacRole role,
        std::optional<ClientExecutionMode> mode, Ambrel::Host::HostConfig config = {},
        const std::function<void(Ambrel::Sessions::SessionServices&)>& adjustSessions = {},
        const std::function<void(Ambrel::App::AppModelServices&)>& adjustServices = {})
        : harness(executor, folder, role, mode, std::move(config), {}, {},
              [&](Ambrel::Sessions::SessionServices& services) {
                  // Saves at once, so that no timer outlives the test's work.
                  services.saveDelay = {};
                  if (adjustSessions)
                      adjustSessions(services);
              })
        , lease(std::make_shared<RoutingHarness::RecordingLease>(harness.log))
        , tunnels(std::make_shared<RoutingHarness::RecordingTunnels>(executor, harness.log))
    {
        Ambrel::App::AppModelServices services;
        services.mode = Ambrel::Host::ExecutionMode(role, mode);
        // The harness owns its store; the model only shares it.
        services.host = std::shared_ptr<Ambrel::Host::HostStore>(std::shared_ptr<void>(), &harness.store);
        services.sessions = harness.sessions;
        services.controller = std::shared_ptr<Ambrel::Dispatch::HostController>(std::move(harness.controller));
        services.agentInfos = harness.agents;
        services.nativeControl = lease;
        services.desktop = harness.desktop;
        services.screen = harness.screen;
        services.input = harness.input;
        services.tunnels = tunnels;
        services.projectSync = harness.projectSync;
        services.pendingAgentSettings.upstreamProxyPairing = [] { return std::optional<Pairing>(); };
        services.defaults = &harness.defaults;
        if (adjustServices)
            adjustServices(services);
        model = std::make_shared<AppModel>(harness.main, std::move(services));
    }

    // Runs model work on the main strand, as the application does.
    template <typename T>
    asio::awaitable<T> onMain(asio::awaitable<T> work)
    {
        co_return co_await Platform::onStrand(harness.main, std::move(work));
    }

    // Ends the sessions' pending saves, so that the context runs out of work.
    asio::awaitable<void> shutDownSessions()
    {
        auto shutdown = harness.sessions->shutdown();
        co_await Platform::onStrand(harness.sessions->strand(), std::move(shutdown));
    }

    // A Client Mac's forwarded request for `origin`, admitted by the model's routing so that
    // the origin is recorded.
    asio::awaitable<void> admitOrigin(const Device& client, const std::string& origin)
    {
        AmbrelProtocol::ProxyRequestParams params{origin, "Phone",
            AmbrelProtocol::RPCRequest{"inner", AmbrelProtocol::RPCMethod::HostInfo, Foundation::JSONValue::object({})},
            Foundation::Date{Foundation::Date::now().secondsSince1970 + 60}};
        AmbrelProtocol::RPCRequest outer{"outer", AmbrelProtocol::RPCMethod::ProxyRequest, AmbrelProtocol::wire(params)};
        auto receiving = model->routing().receivePeerRequest(std::move(outer), client);
        const auto answer = co_await onMain(std::move(receiving));
        EXPECT_FALSE(answer.error.has_value());
    }

    // The Client Mac detaches `origin`: it stays listed, offline.
    asio::awaitable<void> detachOrigin(const Device& client, const std::string& origin)
    {
        AmbrelProtocol::RPCRequest detach{"detach", AmbrelProtocol::RPCMethod::ProxyDetach,
            AmbrelProtocol::wire(AmbrelProtocol::ProxyDetachParams{origin})};
        auto receiving = model->routing().receivePeerRequest(std::move(detach), client);
        const auto answer = co_await onMain(std::move(receiving));
        EXPECT_FALSE(answer.error.has_value());
    }

    DispatchHarness::Harness harness;
    std::shared_ptr<RoutingHarness::RecordingLease> lease;
    std::shared_ptr<RoutingHarness::RecordingTunnels> tunnels;
    std::shared_ptr<AppModel> model;
};

// The account user the helpers below sign in and give their sessions to.
inline constexpr const char* sessionOwner = "user-1";

// A session of `owner` in project "p", entered into the model's registry.
inline asio::awaitable<std::shared_ptr<Ambrel::Sessions::AgentSession>> enterOwnedSession(ModelFixture& fixture,
    std::string id, double updatedAt, std::optional<std::string> gateway = std::nullopt, std::string owner = sessionOwner)
{
    Ambrel::Store::SessionFile file;
    file.record.id = std::move(id);
    file.record.projectId = "p";
    file.record.agentId = "claude";
    file.record.title = "Session";
    file.record.ownerUserId = std::move(owner);
    file.record.clientGatewayId = std::move(gateway);
    file.record.createdAt = file.record.updatedAt = Foundation::Date{updatedAt};
    Ambrel::Host::Project project;
    project.id = "p";
    project.name = "Project";
    project.path = "/p";
    Ambrel::Agents::AgentDefinition agent;
    agent.id = agent.name = "claude";
    agent.launch = Ambrel::Agents::AgentDefinition::Native{"claude", {}};
    const auto manager = fixture.harness.sessions;
    auto entering = manager->enterSession(std::move(file), std::move(project), std::move(agent));
    co_return co_await Platform::onStrand(manager->strand(), std::move(entering));
}

// Signs `owner` in at the model's session registry.
inline asio::awaitable<void> signIn(ModelFixture& fixture, std::string owner = sessionOwner)
{
    const auto manager = fixture.harness.sessions;
    auto setting = manager->setCurrentUserId(std::optional<std::string>(std::move(owner)));
    co_await Platform::onStrand(manager->strand(), std::move(setting));
}

inline Pairing makePairing(std::string id, std::string mac, Device joined, PairingStatus status, bool macConfirmed = true)
{
    Pairing pairing;
    pairing.id = std::move(id);
    pairing.macDeviceId = mac;
    pairing.iosDeviceId = joined.id;
    pairing.status = status;
    pairing.macConfirmed = macConfirmed;
    pairing.iosConfirmed = true;
    pairing.mac = RoutingHarness::makeDevice(std::move(mac), DeviceKind::Mac, MacRole::Proxy, "Mac");
    pairing.ios = std::move(joined);
    return pairing;
}

} // namespace ModelHarness
