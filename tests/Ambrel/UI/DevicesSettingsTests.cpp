// The devices page, a paired device's row and the Proxy's binding rows over a mirror the tests
// fill and model actions that only record.
#include "Ambrel/UI/Settings/DesktopBindingRow.hpp"
#include "Ambrel/UI/Settings/DevicesSettings.hpp"
#include "Ambrel/UI/Settings/ExecutionBindingRow.hpp"
#include "Ambrel/UI/Settings/PhonePolicyRow.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace Ambrel::UI;

namespace DevicesSettingsTests {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelClient::Pairing;
using AmbrelClient::PairingStatus;
using AmbrelProtocol::MacRole;

namespace {

// Setup and pairing() both use this id, as the local device and as the Mac side of a pairing, so
// the fixtures agree on which computer the page runs on.
const std::string self = "this-mac";

// Name and key are derived from the id, so `device("phone", ...)` is labelled "Name of phone" and
// keyed "key-phone". Tests can then find a device by its text, and two ids give two different
// keys.
Device device(std::string id, DeviceKind kind, std::optional<MacRole> role = std::nullopt)
{
    Device result;
    result.id = id;
    result.name = "Name of " + id;
    result.kind = kind;
    result.macRole = role;
    result.agreementKey = "key-" + id;
    return result;
}

// The peer goes into the `ios` slot even when it is a Client Mac, as in the "client" pairings
// below. `macConfirmed` follows the status, so a Pending pairing is one this Mac has not confirmed
// yet.
Pairing pairing(std::string id, Device peer, PairingStatus status = PairingStatus::Active)
{
    Pairing result;
    result.id = std::move(id);
    result.macDeviceId = self;
    // Read before `peer` is moved into the result below; after the move its id would no longer be
    // reliable.
    result.iosDeviceId = peer.id;
    result.status = status;
    result.macConfirmed = status == PairingStatus::Active;
    result.mac = device(self, DeviceKind::Mac);
    result.ios = std::move(peer);
    return result;
}

// Replaces the previous state instead of adding to it: leaving out `devices` empties the device
// list. The field set names each field the lambda writes. A pending pairing ends up in both
// `pairings` and `pendingPairingRequests`.
void setState(UITest::FakeUIContext& context, MacRole role, std::vector<Pairing> pairings,
    std::vector<Device> devices = {})
{
    context.mirror.apply({ModelField::Mode, ModelField::LocalDeviceId, ModelField::Pairings, ModelField::Devices,
                             ModelField::PendingPairingRequests},
        [&](ModelState& state) {
            state.mode = Ambrel::Host::ExecutionMode(role, std::nullopt);
            state.localDeviceId = self;
            state.pairings = pairings;
            state.devices = devices;
            // The mirror may still hold requests from an earlier call, so they are dropped before
            // the new ones are collected. Without this, a request that has become Active would
            // still be listed as waiting.
            state.pendingPairingRequests.clear();
            for (const auto& each : pairings)
                if (each.status == PairingStatus::Pending)
                    state.pendingPairingRequests.push_back(each);
        });
}

long count(const std::vector<std::string>& recorded, const std::string& what)
{
    return std::count(recorded.begin(), recorded.end(), what);
}

// Searches the whole widget tree below `root`. `isVisibleTo` leaves out labels hidden inside a
// collapsed section without requiring `root` itself to be on screen.
std::vector<QString> labelTexts(QWidget& root)
{
    // A widget added to a shown layout shows once the events queued for it run.
    QApplication::processEvents();
    std::vector<QString> texts;
    for (const auto* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root))
            texts.push_back(label->text());
    return texts;
}

// Compares the complete text of a label, so a fragment of a longer label does not count. An
// expectation that something is absent therefore has to quote the full wording.
bool shows(QWidget& root, const QString& text)
{
    const auto texts = labelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// Takes one page through three states without rebuilding it: no pairing, a pending one, an active
// one. Each `setState` has to reach the open page through the mirror.
TEST(DevicesSettingsView, PendingRequestsShowOnlyWhileOneWaitsAndMyDevicesLeaveThisComputerOut)
{
    UITest::FakeUIContext context;
    setState(context, MacRole::Proxy, {},
        {device(self, DeviceKind::Mac, MacRole::Proxy), device("phone", DeviceKind::IOS)});
    DevicesSettings page(context);
    page.resize(640, 900);
    page.show();
    EXPECT_EQ(count(context.actions->recorded(), "refreshPairings"), 1);

    EXPECT_FALSE(shows(page, "Pending requests"));
    EXPECT_TRUE(shows(page, "No authorized Client Macs yet"));
    EXPECT_TRUE(shows(page, "My Devices"));
    EXPECT_TRUE(shows(page, "Name of phone"));
    EXPECT_FALSE(shows(page, "Name of " + QString::fromStdString(self)));
    EXPECT_FALSE(shows(page, "No other devices on your account"));

    // The same peer serves the pending and the active pairing, so what differs between the two
    // states is the pairing and not the device behind it.
    const Device client = device("client", DeviceKind::Mac, MacRole::Client);
    // The account now lists this computer alone. The client is known through its pairing but is
    // not in `devices`, so "My Devices" falls back to its empty text.
    setState(context, MacRole::Proxy, {pairing("request", client, PairingStatus::Pending)},
        {device(self, DeviceKind::Mac, MacRole::Proxy)});
    EXPECT_TRUE(shows(page, "Pending requests"));
    EXPECT_TRUE(shows(page, "No other devices on your account"));
    // A pending pairing is a card, never a row.
    EXPECT_EQ(page.row("request"), nullptr);
    // A request that still waits does not count as an authorized Mac, so the empty text stays
    // beside the pending section.
    EXPECT_TRUE(shows(page, "No authorized Client Macs yet"));
    UITest::saveArtifact(UITest::grab(page), "devices-settings-proxy-pending.png");

    setState(context, MacRole::Proxy, {pairing("active", client)});
    EXPECT_FALSE(shows(page, "Pending requests"));
    EXPECT_NE(page.row("active"), nullptr);
    EXPECT_FALSE(shows(page, "No authorized Client Macs yet"));
}

TEST(DevicesSettingsView, ARowOpensOnItsCodeAndWritesEachControlAtOnce)
{
    UITest::FakeUIContext context;
    const Pairing phone = pairing("p1", device("phone", DeviceKind::IOS));
    setState(context, MacRole::Client, {phone});
    DevicesSettings page(context);
    page.resize(640, 900);
    page.show();
    EXPECT_TRUE(shows(page, "Pair your iPhone here. Apple Watch connects through its paired iPhone. Revoke access "
                            "here if a device is lost."));
    PhonePolicyRow* row = page.row("p1");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(shows(*row, "Interact"));
    EXPECT_TRUE(shows(*row, "Last online \u2014"));
    // A closed row must not reveal the safety code; the same code is expected below once the row
    // is open.
    EXPECT_FALSE(shows(*row, QString::fromStdString(phone.sasCode())));

    QTest::mouseClick(UITest::child<QToolButton>(*row, "rowDisclosure"), Qt::LeftButton);
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(UITest::child<QLabel>(*row, "safetyCode")->text(), QString::fromStdString(phone.sasCode()));
    // This computer is a Client here, so the label exists but stays hidden; on a Proxy the next
    // test reads its text.
    EXPECT_FALSE(UITest::child<QLabel>(*row, "executionEnvironment")->isVisibleTo(row));

    auto* access = UITest::child<QComboBox>(*row, "defaultAccess");
    EXPECT_EQ(access->currentText(), "Interact");
    // Qt emits `activated` for a choice made by the user and not for an index set from code, so
    // the test emits it to act as the user. One choice must send one write, with no save step.
    access->activated(0);
    EXPECT_EQ(count(context.actions->recorded(), "setAccess"), 1);

    QTest::mouseClick(UITest::child<QToolButton>(*row, "advancedDisclosure"), Qt::LeftButton);
    // Takes the first toggle in child order, so the test depends on which one the row builds
    // first.
    auto* screen = row->findChildren<DesignToggle*>().front();
    EXPECT_TRUE(screen->isOn());
    // The click goes to the switch inside the toggle, the part that takes the mouse.
    QTest::mouseClick(screen->findChild<ToggleSwitch*>(), Qt::LeftButton);
    EXPECT_EQ(count(context.actions->recorded(), "setDeviceCapability"), 1);
    // Not a Proxy: no binding rows, so no VM is listed.
    EXPECT_EQ(row->findChild<ExecutionBindingRow*>(), nullptr);
    EXPECT_EQ(count(context.actions->recorded(), "listVMs"), 0);
    UITest::saveArtifact(UITest::grab(page), "devices-settings-client-row.png");

    // The buttons are found by their visible text. The recorded actions leave the mirror as it is,
    // so the row is still there for the second button after "Unpair".
    for (const char* button : {"Unpair", "Revoke This Device"}) {
        for (auto* push : row->findChildren<QPushButton*>())
            if (push->text() == button)
                QTest::mouseClick(push, Qt::LeftButton);
    }
    EXPECT_EQ(count(context.actions->recorded(), "removePairing"), 1);
    EXPECT_EQ(count(context.actions->recorded(), "revokeDevice"), 1);
}

TEST(DevicesSettingsView, AProxysBindingRowsListVMsWhenOpenedAndShowWhatTheirActionsSay)
{
    UITest::FakeUIContext context;
    const Pairing client = pairing("c1", device("client", DeviceKind::Mac, MacRole::Client));
    setState(context, MacRole::Proxy, {client});
    // Gives a different device a binding to "vm-taken" before the page is built, so that c1's
    // picker meets a VM that is already in use.
    context.mirror.apply({ModelField::Host}, [](ModelState& state) {
        Ambrel::Host::DevicePolicy other;
        other.executionVM = AmbrelProtocol::ExecutionVMBinding{"R", "vm-taken", "G", "H", "/w"};
        state.host.policies["other"] = other;
    });
    DevicesSettings page(context);
    page.resize(700, 1400);
    page.show();
    PhonePolicyRow* row = page.row("c1");
    ASSERT_NE(row, nullptr);
    row->setExpanded(true);
    EXPECT_EQ(UITest::child<QLabel>(*row, "executionEnvironment")->text(), "Workspace not configured");
    QTest::mouseClick(UITest::child<QToolButton>(*row, "advancedDisclosure"), Qt::LeftButton);
    auto* execution = row->findChild<ExecutionBindingRow*>();
    auto* desktop = row->findChild<DesktopBindingRow*>();
    ASSERT_NE(execution, nullptr);
    ASSERT_NE(desktop, nullptr);
    // The execution row and the desktop row each ask for their own list, which is why two answers
    // are given below.
    EXPECT_EQ(count(context.actions->recorded(), "listVMs"), 2);

    using VM = Ambrel::Execution::TartDesktopRuntime::VM;
    const std::vector<VM> vms{{"vm-free", true}, {"vm-taken", false}};
    // Each `complete` answers one waiting call. A result holds a value or an error text, with the
    // other left empty.
    ASSERT_TRUE(context.actions->complete("listVMs", ActionResult<std::vector<VM>>{vms, std::nullopt}));
    ASSERT_TRUE(context.actions->complete("listVMs", ActionResult<std::vector<VM>>{vms, std::nullopt}));
    auto* picker = UITest::child<QComboBox>(*execution, "executionVMPicker");
    // Two VMs make three entries, because index 0 is an entry that is no VM: "vm-free" sits at 1
    // and "vm-taken" at 2.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1), "vm-free \u00b7 Running");
    // The VM bound to the other device stays in the list but cannot be picked; a combo box keeps
    // that per entry in its model's flags.
    EXPECT_FALSE(picker->model()->flags(picker->model()->index(2, 0)).testFlag(Qt::ItemIsEnabled));
    auto* bind = UITest::child<QPushButton>(*execution, "bindExecutionVM");
    EXPECT_FALSE(bind->isEnabled());
    picker->activated(1);
    EXPECT_TRUE(bind->isEnabled());
    QTest::mouseClick(bind, Qt::LeftButton);
    // The button is off while the request is unanswered, so a second click cannot send another.
    // The failure below turns it on again for a retry.
    EXPECT_FALSE(bind->isEnabled());
    ASSERT_TRUE(context.actions->complete(
        "bindExecutionVM", ActionResult<std::string>{std::nullopt, std::string("Only one VM may run at a time.")}));
    EXPECT_EQ(UITest::child<WrapLabel>(*execution, "executionMessage")->text(), "Only one VM may run at a time.");
    EXPECT_TRUE(bind->isEnabled());

    // The workspace asks first; only its confirming button acts.
    for (auto* push : execution->findChildren<QPushButton*>())
        if (push->text() == "Use Dedicated Proxy Workspace (No VM)")
            QTest::mouseClick(push, Qt::LeftButton);
    // The dialog hangs on the window, not on the row, so the search starts from the window.
    auto* dialog = execution->window()->findChild<AlertBox*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "Run project commands on this Proxy Mac?");
    for (auto* button : dialog->buttons())
        if (button->text() == "Enable Current-Account Workspace")
            button->click();
    EXPECT_EQ(count(context.actions->recorded(), "enableProxyWorkspace"), 1);

    // The desktop row: a refused choice shows why and the stored binding again.
    auto* desktopPicker = UITest::child<QComboBox>(*desktop, "desktopVMPicker");
    desktopPicker->activated(1);
    // A refusal arrives as a value with no error text, unlike the failed bind above, so the
    // sentence shown comes from the row itself.
    ASSERT_TRUE(context.actions->complete(
        "selectDesktopVM", ActionResult<DesktopSelection>{DesktopSelection::Refused, std::nullopt}));
    EXPECT_EQ(UITest::child<WrapLabel>(*desktop, "desktopMessage")->text(),
        "This VM is already assigned to another device.");
    EXPECT_EQ(desktopPicker->currentIndex(), 0);
    UITest::saveArtifact(UITest::grab(page), "devices-settings-proxy-bindings.png");
}

} // namespace DevicesSettingsTests
