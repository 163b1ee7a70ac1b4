// The devices page and one paired device's row: which pairings are listed for each role, the
// account's other devices, and what a row shows and writes of the device's policy.
#include "Ambrel/UIModels/Settings/DevicesSettingsViewModel.hpp"
#include "Ambrel/UIModels/Settings/PhonePolicyRowViewModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace DevicesSettingsViewModelTests {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::MacRole;

namespace {

// One id serves as the local device id in stateOf and as this computer's side of the pairings, so
// the view model can match the two.
const std::string self = "this-mac";

// The name and the key are built from the id, so an expected text can be written from the id
// alone: "phone" gives "Name of phone" and "key-phone". Without a role or an online flag the
// device has no Mac role and is offline.
Device device(std::string id, DeviceKind kind, std::optional<MacRole> role = std::nullopt, bool online = false)
{
    Device result;
    result.id = id;
    result.name = "Name of " + id;
    result.kind = kind;
    result.macRole = role;
    result.online = online;
    result.agreementKey = "key-" + id;
    return result;
}

// The second device is the Mac side of the pairing and the third the peer. The peer goes into the
// ios fields even when it is itself a Mac, which is how a Client Mac is paired with a Proxy.
Pairing pairing(std::string id, Device mac, Device peer, PairingStatus status = PairingStatus::Active)
{
    Pairing result;
    result.id = std::move(id);
    // The ids are copied before the devices are moved into the result below. After those moves the
    // parameters' strings could no longer be relied on.
    result.macDeviceId = mac.id;
    result.iosDeviceId = peer.id;
    result.status = status;
    // The Mac's confirmation follows the status, so a pending pairing is one that this Mac has not
    // confirmed yet.
    result.macConfirmed = status == PairingStatus::Active;
    result.mac = std::move(mac);
    result.ios = std::move(peer);
    return result;
}

// The state of a computer whose own id is known and whose client execution mode is not chosen.
ModelState stateOf(MacRole role, std::vector<Pairing> pairings, std::vector<Device> devices = {})
{
    ModelState state;
    state.mode = Ambrel::Host::ExecutionMode(role, std::nullopt);
    state.localDeviceId = self;
    state.pairings = std::move(pairings);
    state.devices = std::move(devices);
    return state;
}

// Takes the ids in row order, so a comparison checks the order and the number of rows as well as
// which pairings are listed.
std::vector<std::string> rowIDs(const DevicesSettingsViewModel& model)
{
    std::vector<std::string> ids;
    for (const auto& row : model.rows)
        ids.push_back(row.id);
    return ids;
}

} // namespace

// Each case gives one role and its pairings, and the ids of the rows that must come out. A Client
// lists active phones, a Proxy lists active Client Macs, and a pairing of the wrong kind or status
// leaves no row.
TEST(DevicesSettingsViewModel, ListsOnlyTheActivePairingsThisComputerServes)
{
    // Both stand for this computer and share its id. They differ in role alone, because the same
    // Mac is tested first as a Client and then as a Proxy.
    const Device thisClient = device(self, DeviceKind::Mac, MacRole::Client);
    const Device thisProxy = device(self, DeviceKind::Mac, MacRole::Proxy);
    const Device phone = device("phone", DeviceKind::IOS);
    const Device clientMac = device("client", DeviceKind::Mac, MacRole::Client);
    const Device upstream = device("proxy", DeviceKind::Mac, MacRole::Proxy);
    struct Case {
        const char* name;
        MacRole role;
        std::vector<Pairing> pairings;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a phone", MacRole::Client, {pairing("p1", thisClient, phone)}, {"p1"}},
        {"a pending phone waits in its card", MacRole::Client,
            {pairing("p1", thisClient, phone, PairingStatus::Pending)}, {}},
        // This computer is the peer side of its pairing with a Proxy.
        {"the Client's own Proxy", MacRole::Client, {pairing("up", upstream, thisClient), pairing("p1", thisClient, phone)},
            {"p1"}},
        {"a Client Mac of the Proxy", MacRole::Proxy, {pairing("c1", thisProxy, clientMac)}, {"c1"}},
        {"a phone is not the Proxy's", MacRole::Proxy, {pairing("p1", thisProxy, phone)}, {}},
    };
    // No account devices are passed, so the rows can come from nothing but the pairings.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(rowIDs(DevicesSettingsViewModel::make(stateOf(testCase.role, testCase.pairings))), testCase.expected);
    }
}

// The card's texts change with the role. The account's other devices are listed for a Proxy alone:
// the Client's account has a phone too, yet its list stays empty.
TEST(DevicesSettingsViewModel, TextsAndTheAccountsOtherDevicesByRole)
{
    const auto client = DevicesSettingsViewModel::make(stateOf(MacRole::Client, {}, {device("phone", DeviceKind::IOS)}));
    EXPECT_EQ(client.cardTitle, "Paired phones");
    EXPECT_EQ(client.pairLabel, "Pair New Device\u2026");
    EXPECT_EQ(client.emptyText, "No paired phones yet");
    EXPECT_FALSE(client.showsMyDevices);
    EXPECT_TRUE(client.myDevices.empty());

    // This computer sits between the two others and must be dropped by its id, while the others
    // keep their order. The phone is marked online and the laptop is not, so the lines read
    // "Online" and "Offline".
    const auto proxy = DevicesSettingsViewModel::make(stateOf(MacRole::Proxy, {},
        {device("phone", DeviceKind::IOS, std::nullopt, true), device(self, DeviceKind::Mac, MacRole::Proxy, true),
            device("laptop", DeviceKind::Mac, MacRole::Client)}));
    EXPECT_EQ(proxy.cardTitle, "Clients");
    EXPECT_EQ(proxy.pairLabel, "Connect a Client\u2026");
    EXPECT_EQ(proxy.emptyText, "No authorized Client Macs yet");
    EXPECT_TRUE(proxy.showsMyDevices);
    using Line = DevicesSettingsViewModel::DeviceLine;
    EXPECT_EQ(proxy.myDevices, (std::vector<Line>{{"phone", "iphone", "Name of phone", "Online"},
                                   {"laptop", "laptopcomputer", "Name of laptop", "Offline"}}));

    // Until this computer's id is known, nothing is left out.
    ModelState unknown = stateOf(MacRole::Proxy, {}, {device(self, DeviceKind::Mac, MacRole::Proxy)});
    // With no id to compare, the Mac's own entry cannot be recognised, so the list holds one line
    // instead of none.
    unknown.localDeviceId.reset();
    EXPECT_EQ(DevicesSettingsViewModel::make(unknown).myDevices.size(), 1u);
}

// The empty config has no entry for "phone", so the row must fall back to the default policy:
// "Interact" as access and every switch on. The environment stays empty because that line belongs
// to a Proxy.
TEST(PhonePolicyRowViewModel, ADeviceWithoutAPolicyShowsTheDefaultAndItsPairingsCode)
{
    // The time is passed in rather than read from the clock, so the "Last online" texts come out
    // the same on every run.
    const Foundation::Date now{1'767'225'600};
    Pairing paired = pairing("pairing-1", device(self, DeviceKind::Mac), device("phone", DeviceKind::IOS));
    const auto row = PhonePolicyRowViewModel::make(MacRole::Client, paired, {}, now);
    EXPECT_EQ(row.deviceID, "phone");
    EXPECT_EQ(row.symbol, "iphone");
    EXPECT_EQ(row.accessTitle, "Interact");
    // The expected code is asked of the pairing itself, so the test holds that the row passes it
    // on, not how it is computed.
    EXPECT_EQ(row.safetyCode, paired.sasCode());
    EXPECT_FALSE(row.showsBindings);
    EXPECT_EQ(row.environment, std::nullopt);
    std::vector<std::string> labels;
    for (const auto& toggle : row.switches) {
        labels.push_back(toggle.label);
        EXPECT_TRUE(toggle.on);
    }
    // Comparing the whole list fixes the number and order of the switches along with their labels.
    EXPECT_EQ(labels, (std::vector<std::string>{"View Screen", "Remote mouse and keyboard",
                          "Web preview (port forwarding)", "Browse project files"}));

    struct Case {
        const char* name;
        bool online;
        std::optional<Foundation::Date> lastSeen;
        std::string status;
    };
    // Being online wins over the last time seen: the first case was seen 7200 seconds ago and
    // still reads "Online". Offline, a missing time gives a dash and a time equal to now gives
    // "Just now".
    const Case cases[] = {
        {"online", true, Foundation::Date{now.secondsSince1970 - 7200}, "Online"},
        {"never seen", false, std::nullopt, "Last online \u2014"},
        {"seen a moment ago", false, now, "Last online Just now"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The same pairing is reused, but both fields are set on each pass, so no case sees the
        // values of the one before.
        paired.ios.online = testCase.online;
        paired.ios.lastSeenAt = testCase.lastSeen;
        EXPECT_EQ(PhonePolicyRowViewModel::make(MacRole::Client, paired, {}, now).status, testCase.status);
    }
}

// The same pairing is read again as its policy gains a workspace and then a VM, and the
// environment line follows each step.
TEST(PhonePolicyRowViewModel, AProxyShowsWhereTheClientsToolsRun)
{
    const Pairing paired = pairing("c", device(self, DeviceKind::Mac), device("client", DeviceKind::Mac));
    Ambrel::Host::HostConfig config;
    // Indexing creates the entry, keyed by the peer's id, under which the row looks it up. The
    // reference stays usable because no other entry is added to the map.
    Ambrel::Host::DevicePolicy& policy = config.policies["client"];
    policy.defaultAccess = AccessLevel::Full;
    using Environment = PhonePolicyRowViewModel::Environment;
    // Builds a fresh row on each call and captures the config by reference, so every change made
    // through the policy below shows in the next call. The time is left empty because no status
    // text is checked here.
    const auto row = [&] { return PhonePolicyRowViewModel::make(MacRole::Proxy, paired, config, {}); };
    EXPECT_EQ(row().symbol, "laptopcomputer");
    EXPECT_EQ(row().accessTitle, "Full control");
    EXPECT_TRUE(row().showsBindings);
    EXPECT_EQ(row().safetyHint, "Verify this code matches the Client Mac's Proxy Connection settings.");
    EXPECT_EQ(row().environment, (Environment{"Workspace not configured", "folder"}));
    policy.executionWorkspace = AmbrelProtocol::ExecutionWorkspaceBinding{"R", "/w"};
    EXPECT_EQ(row().environment, (Environment{"Proxy workspace \u00b7 No VM", "folder"}));
    // The workspace set above is still there, so the next check also shows that a VM takes
    // precedence over it in both text and symbol.
    policy.executionVM = AmbrelProtocol::ExecutionVMBinding{"R", "vm-a", "G", "H", "/w"};
    EXPECT_EQ(row().environment, (Environment{"VM \u00b7 vm-a", "desktopcomputer"}));
}

// The file starts without an entry for the phone, so the first switch has to create the policy.
// Whole policies are compared, which catches a field that was changed or lost by the way.
TEST(PhonePolicyRowViewModel, TurningASwitchStoresTheWholePolicyWithTheOthersAsTheyApply)
{
    // Declared before the store so that it is destroyed after it, and the folder outlives the
    // store that writes into it.
    TestSupport::TemporaryFolder folder;
    Ambrel::Host::HostStore store(folder.path() / "host.json");
    setDeviceCapability(store, "phone", DeviceCapability::Screen, false);
    Ambrel::Host::DevicePolicy expected;
    // Every other field keeps its default, which is what applied before the switch was turned.
    expected.allowScreen = false;
    EXPECT_EQ(store.config()->policies.at("phone"), expected);

    // A project's entry is carried along.
    store.setAccess("phone", std::string("project"), AccessLevel::View);
    // The second switch must keep what was stored before: the screen stays off and the project
    // keeps its View access.
    setDeviceCapability(store, "phone", DeviceCapability::Files, false);
    expected.allowFiles = false;
    expected.projectAccess["project"] = AccessLevel::View;
    EXPECT_EQ(store.config()->policies.at("phone"), expected);
}

} // namespace DevicesSettingsViewModelTests
