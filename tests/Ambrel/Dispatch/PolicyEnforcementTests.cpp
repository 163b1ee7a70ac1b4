/*
 * Changes device policies in the store, runs the controller's enforcement and compares the ordered
 * log of calls on the fake grant services. A changed policy ends the links, streams and tunnels of
 * its device and of the origins admitted through it, and releases the control lease if one of them
 * holds it. Origins must be admitted before enforcement runs, since that is how the controller
 * knows whom a gateway stands for.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "DispatchHarness.hpp"
#include "GrantServiceFakes.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PolicyEnforcementTests {

using namespace DispatchHarness;
using namespace GrantServiceFakes;
using AmbrelProtocol::AccessLevel;

namespace {

// A second origin behind the same gateway, so that a change to the gateway has more than one
// requester to end.
const std::string macUI = "via:" + std::string(gateway) + ":mac-ui";

// Gateway G and the workspace gateway each forward requesters; a direct phone has a policy of
// its own.
Ambrel::Host::HostConfig enforcedConfig()
{
    Ambrel::Host::HostConfig config;
    config.policies[gateway] = Ambrel::Host::DevicePolicy{};
    config.policies[workspaceGateway] = Ambrel::Host::DevicePolicy{};
    config.policies[phoneID].allowControl = false;
    return config;
}

// The logs are compared exactly, so this order of the three calls is part of what the tests
// require.
std::vector<std::string> endings(const std::string& requester)
{
    return {"desktop.closeLink " + requester, "screen.stopStreams " + requester, "tunnel.closeTunnels " + requester};
}

// Runs enforcement after `change` on a controller built over enforcedConfig(), with the lease
// held by `holder`; answers the calls it made.
std::vector<std::string> enforce(std::function<void(Ambrel::Host::HostConfig&)> change,
    std::optional<std::string> holder = {}, int runs = 1)
{
    return TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<std::vector<std::string>> {
        TestSupport::TemporaryFolder folder;
        // Declared before the harness and so destroyed after it, because the harness is given
        // these services through the adder.
        GrantServices grants(executor);
        Harness harness(executor, folder.path(), AmbrelProtocol::MacRole::Proxy, std::nullopt, enforcedConfig(), {},
            grants.adder());
        grants.lease->holder = holder;
        harness.controller->admitOrigin(via(gateway), gateway);
        harness.controller->admitOrigin(macUI, gateway);
        harness.controller->admitOrigin(via(workspaceGateway), workspaceGateway);
        // An empty function means no change at all, which leaves enforcement nothing to compare
        // but the starting policies.
        if (change)
            harness.store.update(change);
        // Each run finishes before the next begins, so a second run shows what the first one
        // remembered.
        for (int run = 0; run < runs; ++run) {
            auto enforcing = harness.controller->enforcePolicyChanges();
            co_await Platform::onStrand(harness.main, std::move(enforcing));
        }
        co_return grants.log.calls();
    });
}

} // namespace

TEST(PolicyEnforcement, EndsTheGrantsOfAChangedGatewayAndItsOriginsOnly)
{
    const auto changeG = [](Ambrel::Host::HostConfig& config) {
        config.policies[gateway].projectAccess["p-1"] = AccessLevel::View;
    };
    struct Case {
        const char* name;
        std::optional<std::string> holder;
    };
    const Case cases[] = {{"an origin of G holds the lease", via(gateway)},
        {"the other gateway's origin holds it", via(workspaceGateway)}, {"nobody holds it", std::nullopt}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The gateway's own grants end first, then those of its origins.
        std::vector<std::string> expected = endings(gateway);
        // The map sorts the origins by name, which is the order the calls are expected in.
        for (const auto& origin : std::map<std::string, int>{{via(gateway), 0}, {macUI, 0}}) {
            // The release comes just before the holder's other endings. A holder behind the other
            // gateway matches neither origin, so no release is expected.
            if (row.holder == origin.first)
                expected.push_back("lease.release");
            const auto ended = endings(origin.first);
            expected.insert(expected.end(), ended.begin(), ended.end());
        }
        expected.push_back("desktop.reconcileLinks");
        EXPECT_EQ(enforce(changeG, row.holder), expected);
    }
}

TEST(PolicyEnforcement, ComparesWithThePoliciesLastEnforced)
{
    // The first run compares with the policies the controller was built with.
    EXPECT_EQ(enforce({}, phoneID), (std::vector<std::string>{"desktop.reconcileLinks"}));
    // A policy stored equal to the default still counts as a change, and so does a removal.
    std::vector<std::string> expected{"lease.release"};
    for (const std::string& device : {std::string(phoneID), std::string("phone-2")}) {
        const auto ended = endings(device);
        expected.insert(expected.end(), ended.begin(), ended.end());
    }
    // One reconcile closes each run. Nothing stands between the two because the second run finds
    // the policies already enforced and ends nothing again.
    expected.push_back("desktop.reconcileLinks");
    expected.push_back("desktop.reconcileLinks");
    auto calls = enforce(
        [](Ambrel::Host::HostConfig& config) {
            config.policies["phone-2"] = Ambrel::Host::openDevicePolicy();
            config.policies.erase(phoneID);
        },
        phoneID, 2);
    EXPECT_EQ(calls, expected);
}

} // namespace PolicyEnforcementTests
