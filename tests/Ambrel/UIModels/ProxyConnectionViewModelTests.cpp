// The Proxy connection screen: its status title for each connection state, the security
// section with the code comparison of an untrusted Proxy, the saved connections and the join.
#include "Ambrel/UIModels/Workspace/ProxyConnectionViewModel.hpp"

#include "ProxyStateFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace ProxyConnectionViewModelTests {

using AmbrelClient::PairingStatus;
using UITest::connectedState;
using UITest::proxyDevice;
using UITest::proxyPairing;

TEST(ProxyConnectionViewModel, StatusTitleTakesTheFirstRowThatApplies)
{
    // The trusted and untrusted variants both keep an active pairing; what separates them is
    // whether the Client holds a trusted key for that Proxy.
    enum class Upstream { None, PendingTrusted, ActiveTrusted, ActiveUntrusted };
    using Relay = AmbrelClient::ConnectionState;
    struct Case {
        const char* name;
        Relay relay;
        Upstream upstream;
        bool remoteHost;
        const char* title;
        bool connected;
    };
    const Relay online{Relay::Connected{}};
    // The rows overlap on purpose to pin the precedence. The first has a replaced relay, an
    // untrusted Proxy and a host record at once, and the relay's title wins; the second drops the
    // relay problem, and the code comparison then wins over "Connected". In this table the
    // connected flag follows the host record, even in the first row where the relay has stopped.
    const Case cases[] = {
        {"replaced, whatever else", Relay{Relay::Stopped{"replaced"}}, Upstream::ActiveUntrusted, true,
            "This Client is open in another instance", true},
        {"an untrusted Proxy, even with its record", online, Upstream::ActiveUntrusted, true, "Compare Security Codes",
            true},
        {"host record known", online, Upstream::ActiveTrusted, true, "Connected", true},
        {"pending", online, Upstream::PendingTrusted, false, "Awaiting Approval", false},
        {"no upstream", online, Upstream::None, false, "Not Connected", false},
        {"active without a record", online, Upstream::ActiveTrusted, false, "Proxy Offline", false},
        // Without the relay the Proxy's state is unknown: the relay's own status names the outage.
        {"relay retrying", Relay{Relay::Waiting{5}}, Upstream::ActiveTrusted, false, "Reconnecting (5s)", false},
        {"relay down", Relay{Relay::Disconnected{}}, Upstream::ActiveTrusted, false, "Offline", false},
        {"relay connecting", Relay{Relay::Connecting{}}, Upstream::ActiveTrusted, false, "Connecting\u2026", false},
        {"relay revoked", Relay{Relay::Stopped{"revoked"}}, Upstream::ActiveTrusted, false, "Stopped", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh state for each row, since the steps below remove parts of it that a later row
        // relies on.
        ModelState state = connectedState();
        state.connection = row.relay;
        if (!row.remoteHost)
            state.remoteHost.reset();
        switch (row.upstream) {
        case Upstream::None: state.upstreamProxyPairing.reset(); break;
        case Upstream::PendingTrusted: state.upstreamProxyPairing->status = PairingStatus::Pending; break;
        case Upstream::ActiveTrusted: break;
        // The pairing stays active and its key is unchanged. With no trusted key to match it, the
        // Proxy counts as untrusted.
        case Upstream::ActiveUntrusted: state.host.trustedProxyKeys.clear(); break;
        }
        const auto model = ProxyConnectionViewModel::make(state);
        EXPECT_EQ(model.statusTitle, row.title);
        EXPECT_EQ(model.connected, row.connected);
    }
}

TEST(ProxyConnectionViewModel, SecuritySectionAsksToCompareCodesUntilTheKeyIsTrusted)
{
    ModelState state = connectedState();
    // Without the host record the title cannot become "Connected", so the trusted step further
    // down ends at "Proxy Offline".
    state.remoteHost.reset();
    state.upstreamProxyPairing->status = PairingStatus::Pending;
    // The key the service reports now differs from the one trusted before.
    state.upstreamProxyPairing->mac.agreementKey = "key-rotated";
    auto model = ProxyConnectionViewModel::make(state);
    ASSERT_TRUE(model.security.has_value());
    EXPECT_EQ(model.security->pairingId, "pair-1");
    EXPECT_EQ(model.security->proxyName, "Proxy mac-1");
    // The expected code is computed from the pairing after its key was changed, so the section has
    // to show the code of the key reported now, not of the one trusted before.
    EXPECT_EQ(model.security->code, state.upstreamProxyPairing->sasCode());
    EXPECT_EQ(model.security->code.size(), 4u);
    EXPECT_EQ(model.security->note, "Approve this Client on Proxy after checking that both security codes match.");
    EXPECT_EQ(model.security->compareRequest,
        "Check that this code matches the one shown on Proxy, then choose Codes Match.");
    // The pairing is still pending, yet the untrusted key decides the title: "Compare Security
    // Codes" comes before "Awaiting Approval".
    EXPECT_EQ(model.statusTitle, "Compare Security Codes");
    EXPECT_EQ(model.upstreamStatus, PairingStatus::Pending);

    // Trust means that the key stored under the Proxy's device id equals the one its pairing
    // reports. Storing the rotated key for "mac-1" therefore ends the request to compare codes,
    // while the section itself stays.
    state.host.trustedProxyKeys["mac-1"] = "key-rotated";
    state.upstreamProxyPairing->status = PairingStatus::Active;
    model = ProxyConnectionViewModel::make(state);
    EXPECT_EQ(model.security->note, "This connection is authorized. Keep Proxy running to use remote features.");
    EXPECT_EQ(model.security->compareRequest, "");
    EXPECT_EQ(model.statusTitle, "Proxy Offline");

    // Both optionals depend on the upstream pairing, so removing it empties the security section
    // and the upstream status together.
    state.upstreamProxyPairing.reset();
    model = ProxyConnectionViewModel::make(state);
    EXPECT_FALSE(model.security.has_value());
    EXPECT_FALSE(model.upstreamStatus.has_value());
}

TEST(ProxyConnectionViewModel, SavedConnectionsListOtherProxiesOfThisClientOnly)
{
    ModelState state = connectedState();
    auto other = proxyPairing("pair-2", proxyDevice("mac-2", false));
    auto online = proxyPairing("pair-3", proxyDevice("mac-3", true));
    auto notProxy = proxyPairing("pair-4", proxyDevice("mac-4", true, AmbrelProtocol::MacRole::Client));
    auto noRole = proxyPairing("pair-5", proxyDevice("mac-5", true, std::nullopt));
    auto elsewhere = proxyPairing("pair-6", proxyDevice("mac-6"), PairingStatus::Active, "another-client");
    // Two of the six pairings remain. The first is the current upstream Proxy, "mac-4" has the
    // Client role, "mac-5" has no role at all, and "mac-6" is paired with another client. Being
    // offline does not exclude a Proxy, and the two that are left keep their order from this list.
    state.pairings = {*state.upstreamProxyPairing, other, notProxy, online, noRole, elsewhere};

    auto model = ProxyConnectionViewModel::make(state);
    std::vector<std::string> titles;
    for (const auto& saved : model.savedConnections)
        titles.push_back(saved.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Proxy mac-2 \u00B7 Offline", "Proxy mac-3 \u00B7 Online"}));

    // Pairings are matched against the local device id, so without one none can be shown as
    // belonging to this Client.
    state.localDeviceId.reset();
    EXPECT_TRUE(ProxyConnectionViewModel::make(state).savedConnections.empty());
}

TEST(ProxyConnectionViewModel, JoinTakesTheTrimmedTextAndRefusesABlankOne)
{
    // Trimming takes the spaces and the line feed at both ends but keeps those between the digit
    // groups.
    EXPECT_EQ(ProxyConnectionViewModel::invitationToJoin(" 123 456 789 \n"), "123 456 789");
    EXPECT_TRUE(ProxyConnectionViewModel::canJoin(" 123 456 789 \n", false));
    EXPECT_FALSE(ProxyConnectionViewModel::canJoin("   ", false));
    // With the second argument true the join is refused even though the text is not blank.
    EXPECT_FALSE(ProxyConnectionViewModel::canJoin("123", true));
}

} // namespace ProxyConnectionViewModelTests
