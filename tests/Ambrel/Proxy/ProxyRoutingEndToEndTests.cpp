/*
 * Sends real requests from a phone through a Client to a Proxy, over three peer hubs on one test
 * network. A RoutingBridge passes what a hub receives to the ProxyRouting of its Mac. The Client's
 * routing forwards through a PeerProxyGateway to the Proxy's hub, and the Proxy's routing ends in
 * a dispatcher. On the way back the Client narrows the answer to what its own policy grants the
 * phone. Pairings, models and delegates have to be in place before the hubs start.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingHarness.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelClient/Peer/PeerProxyGateway.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AsyncTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ProxyRoutingEndToEndTests {

using namespace RoutingHarness;
using Ambrel::Proxy::ProxyRouting;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;
using TestSupport::TestDevice;

// The id under which the Proxy joins the network and which the Client's gateway selects.
const char* const proxyID = "4E5F6071-8293-44A5-B6B7-C8D9E0F1A2B3";

// The peer hub's delegate of one Mac: every request goes to its routing on the main strand.
class RoutingBridge : public AmbrelClient::PeerHubDelegate {
public:
    RoutingBridge(FakeRoutingModel& model, ProxyRouting& routing)
        : model_(model)
        , routing_(routing)
    {
    }
    asio::awaitable<RPCResponse> handleRequest(AmbrelClient::PeerHub&, RPCRequest request, Device from) override
    {
        // The routing works on its model's main strand, while the hub may call from another
        // thread. onMain takes the work over there, and the answer goes back to the hub from here.
        co_return co_await model_.onMain(routing_.receivePeerRequest(std::move(request), std::move(from)));
    }
    // Events and stream frames are dropped, since this test follows requests and their answers.
    asio::awaitable<void> handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent, Device) override { co_return; }
    asio::awaitable<void> handleStream(AmbrelClient::PeerHub&, AmbrelProtocol::StreamFrame, Device) override { co_return; }

private:
    // Plain references to locals of the test. Both objects must stay alive as long as a hub can
    // still call the bridge, which is why the hubs are stopped before the test's coroutine ends.
    FakeRoutingModel& model_;
    ProxyRouting& routing_;
};

// A project tied to the Client by clientGatewayId, with everything else taken from the id: "p1"
// gets the name "p1" and the path "/srv/p1".
Ambrel::Host::Project clientProject(std::string id)
{
    Ambrel::Host::Project project;
    project.id = id;
    project.name = id;
    project.path = "/srv/" + id;
    project.clientGatewayId = clientA;
    return project;
}

// A phone allowed to view only, through a Client in Proxy mode, to a Proxy with a real
// dispatcher that grants the Client more.
TEST(ProxyRoutingEndToEnd, AViewOnlyPhoneSeesANarrowedHostAndCannotPrompt)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        TestSupport::PeerNetwork net(executor);
        const TestDevice client{clientA, "Client", DeviceKind::Mac, MacRole::Client};
        const TestDevice proxy{proxyID, "Proxy", DeviceKind::Mac, MacRole::Proxy};
        const TestDevice phoneMember{phone, "Phone", DeviceKind::IOS};
        auto clientHub = net.hub(client);
        auto proxyHub = net.hub(proxy);
        auto phoneHub = net.hub(phoneMember);
        {
            // The Client is paired with both others, but the phone and the Proxy are not paired
            // with each other. Whatever the phone learns about the Proxy must therefore have
            // passed through the Client.
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(client.record, phoneMember.record),
                TestSupport::activePairing(proxy.record, client.record));
            co_await clientHub->updatePairings(std::move(list));
        }
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(proxy.record, client.record));
            co_await proxyHub->updatePairings(std::move(list));
        }
        {
            auto list = TestSupport::pairingsOf(TestSupport::activePairing(client.record, phoneMember.record));
            co_await phoneHub->updatePairings(std::move(list));
        }

        // The Proxy: its own policy gives the Client interact on every project.
        Ambrel::Host::HostConfig proxyConfig;
        proxyConfig.projects = {clientProject("p1"), clientProject("p2")};
        // The Proxy's policies name the Client and not the phone, so the limits on the phone come
        // from the Client's policy further down.
        proxyConfig.policies[clientA] = Ambrel::Host::DevicePolicy{};
        DispatchHarness::Harness dispatcher(executor, folder.path(), MacRole::Proxy, std::nullopt, proxyConfig);
        FakeRoutingModel proxyModel(executor, MacRole::Proxy, std::nullopt);
        proxyModel.peerHub = proxyHub;
        // The dispatcher does not serve "session.sync" yet: the Proxy answers it for session s1.
        proxyModel.dispatcher = [&dispatcher](RPCRequest request, Device requester) -> asio::awaitable<RPCResponse> {
            // The request is moved in the branch that returns, so its id is still there for the
            // answer below.
            if (request.method != RPCMethod::SessionSync)
                co_return co_await dispatcher.handle(std::move(request), std::move(requester));
            AmbrelProtocol::SessionSyncResult synced;
            synced.session.id = "s1";
            synced.session.projectId = "p1";
            co_return RPCResponse{request.id, AmbrelProtocol::wire(synced), std::nullopt};
        };
        ProxyRouting proxyRouting(proxyModel.main, proxyModel);

        // The Client: the phone may view every project but p2.
        FakeRoutingModel clientModel(executor, MacRole::Client, Ambrel::Host::ClientExecutionMode::Proxy);
        clientModel.paired = {phoneMember.record};
        Ambrel::Host::DevicePolicy phonePolicy;
        // The default covers whatever is not named, here "workspace" and p1, while the entry for
        // p2 overrides it.
        phonePolicy.defaultAccess = AccessLevel::View;
        phonePolicy.projectAccess = {{"p2", AccessLevel::Hidden}};
        clientModel.config.policies[phone] = phonePolicy;
        auto gateway = AmbrelClient::PeerProxyGateway::make(executor, clientHub);
        // The gateway is told which peer is its Proxy before the routing gets to use it.
        co_await gateway->select(std::string(proxyID));
        clientModel.peerHub = clientHub;
        clientModel.proxyGateway = gateway;
        ProxyRouting clientRouting(clientModel.main, clientModel);

        // The delegates are set before the hubs start, so that no request arrives at a hub that
        // has nowhere to pass it.
        auto clientBridge = std::make_shared<RoutingBridge>(clientModel, clientRouting);
        auto proxyBridge = std::make_shared<RoutingBridge>(proxyModel, proxyRouting);
        co_await clientHub->setDelegate(clientBridge);
        co_await proxyHub->setDelegate(proxyBridge);
        co_await clientHub->start();
        co_await proxyHub->start();
        co_await phoneHub->start();

        const auto info = co_await phoneHub->call<AmbrelProtocol::HostInfo>(
            RPCMethod::HostInfo, Foundation::JSONValue::object({}), std::string(clientA), Seconds(30));
        std::vector<std::pair<std::string, AccessLevel>> projects;
        for (const auto& project : info.projects)
            projects.emplace_back(project.id, project.access);
        // The Client's policy applied to the Proxy's answer: p2 is hidden and falls out, and
        // "workspace" and p1 are lowered to view.
        EXPECT_EQ(projects, (std::vector<std::pair<std::string, AccessLevel>>{
                                {"workspace", AccessLevel::View}, {"p1", AccessLevel::View}}));
        // A device that may only view is not offered control, whatever the Proxy grants the
        // Client.
        EXPECT_FALSE(info.capabilities.control);

        const auto prompt = Foundation::JSONValue::object({{"sessionId", "s1"}, {"prompt", "Hello"}});
        // The refusal comes from the Client. To judge the prompt it must know the project of s1,
        // and p1 is view only for this phone.
        EXPECT_EQ(co_await TestSupport::failureOf(
                      phoneHub->callRaw(RPCMethod::SessionPrompt, prompt, std::string(clientA), Seconds(30))),
            "This device does not have permission to modify this project.");
        std::vector<std::string> served;
        for (const auto& [request, requester] : proxyModel.dispatched)
            served.push_back(AmbrelProtocol::toWire(request.method) + " " + requester.id);
        // What reached the Proxy. A requester is written as "via:", the Client's id and the
        // origin. The host record was fetched for the phone, but the session was looked up under
        // the Client's own origin "mac-ui", to learn its project. The prompt itself is absent.
        EXPECT_EQ(served, (std::vector<std::string>{"host.info via:" + std::string(clientA) + ":" + phone,
                              "session.sync via:" + std::string(clientA) + ":mac-ui"}));
        // The lookup left its result behind: the Client now has s1 recorded as part of p1.
        EXPECT_EQ(clientRouting.remoteSessionProjects().at("s1"), "p1");

        // Stops the hubs while the bridges, routings and models that they call still exist.
        co_await phoneHub->stop();
        co_await clientHub->stop();
        co_await proxyHub->stop();
    });
}

} // namespace ProxyRoutingEndToEndTests
