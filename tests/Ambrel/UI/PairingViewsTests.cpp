// The pairing window, the approval card and the status panel over a mirror the tests fill and
// model actions that only record.
#include "Ambrel/UI/Kit/BusyLabel.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/MenuBar/MenuBarView.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"
#include "Ambrel/UI/MenuBar/PairingWindow.hpp"
#include "Ambrel/UI/MenuBar/QRCodeView.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace Ambrel::UI;

namespace PairingViewsTests {

using AmbrelProtocol::MacRole;
using Auth = Ambrel::App::AppModel::Auth;

namespace {

// Writes the role straight into the mirror. Views that watch Mode react within the call, so a test
// can check them on the next line.
void setRole(UITest::FakeUIContext& context, MacRole role)
{
    context.mirror.apply({ModelField::Mode},
        [role](ModelState& state) { state.mode = Ambrel::Host::ExecutionMode(role, std::nullopt); });
}

// Works like setRole for the sign-in state. Called before a view is built it sets the starting
// point; called afterwards it acts as a change.
void setAuth(UITest::FakeUIContext& context, Auth auth)
{
    context.mirror.apply({ModelField::Auth}, [&](ModelState& state) { state.auth = auth; });
}

using Outcome = ActionResult<std::optional<std::string>>;

// An answer the model took, or one whose failure it left in its last error.
Outcome answered(std::optional<std::string> modelError = std::nullopt)
{
    // The model's error travels as the value of a result that did arrive: answered("x") holds "x"
    // there and leaves the other members at their defaults. A call that failed itself is written
    // out as an Outcome with its text in the second member, as the card test does.
    Outcome outcome;
    outcome.value = std::move(modelError);
    return outcome;
}

// Gives 0 for an action that was never recorded, so it also serves to check that something did not
// happen. Counts add up over the whole life of the context.
long count(const std::vector<std::string>& recorded, const std::string& what)
{
    return std::count(recorded.begin(), recorded.end(), what);
}

// The name holds tags and an ampersand on purpose: a label that shows it as typed proves that text
// from another device is not read as markup.
AmbrelClient::Pairing request(std::string id)
{
    AmbrelClient::Pairing pairing;
    pairing.id = std::move(id);
    pairing.ios.name = "<b>Pixel & Co</b>";
    pairing.viaOffer = true;
    return pairing;
}

} // namespace

TEST(PairingWindowView, RefreshesTheOfferOnlyWhileShownAndSignedIn)
{
    UITest::FakeUIContext context;
    // Signed out before the window exists, so showing it must not start the refresh.
    setAuth(context, Auth{Auth::SignedOut{}});
    {
        PairingWindow window(context);
        window.show();
        EXPECT_EQ(count(context.actions->recorded(), "startPairingQRRefresh"), 0);
        // Signing in while the window shows starts the refresh.
        setAuth(context, Auth{Auth::SignedIn{}});
        EXPECT_EQ(count(context.actions->recorded(), "startPairingQRRefresh"), 1);
        window.close();
        EXPECT_EQ(count(context.actions->recorded(), "stopPairingQRRefresh"), 1);
    }
    // The window has been destroyed by now. Closing had already stopped the refresh, so the
    // destructor must not record a second stop.
    EXPECT_EQ(count(context.actions->recorded(), "stopPairingQRRefresh"), 1);

    PairingWindow again(context);
    again.show();
    // Here the window opens already signed in and starts at once. The count is 2 because the first
    // window's start is still in the record.
    EXPECT_EQ(count(context.actions->recorded(), "startPairingQRRefresh"), 2);
}

TEST(PairingWindowView, ShowsTheOfferAndCopiesTheCodeAsHeld)
{
    UITest::FakeUIContext context;
    setRole(context, MacRole::Proxy);
    setAuth(context, Auth{Auth::SignedIn{}});
    PairingWindow window(context);
    window.show();
    // Offer, code and expiry change in one call, so the window never has to draw a new code beside
    // an old expiry.
    context.mirror.apply({ModelField::PairingQR, ModelField::PairingConnectionCode, ModelField::PairingQRExpiresAt},
        [&](ModelState& state) {
            AmbrelClient::PairingQR qr;
            qr.server = boost::urls::url("https://service.example");
            qr.macDeviceId = "mac";
            qr.offerToken = "token";
            qr.macAgreementKey = "key";
            state.pairingQR = qr;
            state.pairingConnectionCode = "ABC-DEF";
            // Measured from the context's own clock, which keeps the text the same on every run.
            // With 42.5 seconds left the countdown reads 42, not 43.
            state.pairingQRExpiresAt = Foundation::Date{context.now.secondsSince1970 + 42.5};
        });
    // The label puts a space where the code has its hyphen. The clipboard below must get
    // "ABC-DEF", the form held in the state, and not the one on display.
    EXPECT_EQ(UITest::child<QLabel>(window, "connectionCode")->text(), "ABC DEF");
    EXPECT_EQ(UITest::child<QLabel>(window, "countdown")->text(), "QR code refreshes in 42 s");
    EXPECT_EQ(window.width(), PairingWindow::windowWidth);
    QTest::mouseClick(UITest::child<QPushButton>(window, "copyCode"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "ABC-DEF");
    QTest::mouseClick(UITest::child<QPushButton>(window, "copyInvitation"), Qt::LeftButton);
    // The copied invitation is compared with the text behind the QR image, so scanning and pasting
    // lead to the same offer.
    EXPECT_EQ(QApplication::clipboard()->text(), UITest::child<QRCodeView>(window, "qrCode")->text());
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("ambrel://pair?v=1&s="));
    UITest::saveArtifact(UITest::grab(window), "pairing-window-proxy");
}

TEST(PairingWindowView, ANewDeviceBringsUpTheMainWindowOnce)
{
    UITest::FakeUIContext context;
    setAuth(context, Auth{Auth::SignedIn{}});
    // Replaces the whole list of active pairings, so leaving out an id means that the device is
    // gone.
    auto devices = [&](std::initializer_list<const char*> ids) {
        context.mirror.apply({ModelField::ActivePairings}, [&](ModelState& state) {
            state.activePairings.clear();
            for (const char* id : ids) {
                state.activePairings.emplace_back();
                state.activePairings.back().id = id;
            }
        });
    };
    // Present before the window is built, so "x" counts as known and showing the window must not
    // bring up the main one.
    devices({"x"});
    PairingWindow window(context);
    window.show();
    EXPECT_TRUE(context.windows.calls.empty());
    // Two unknown devices arrive in one change and still lead to a single "show".
    devices({"x", "y", "z"});
    // Now "y" is gone and the order is reversed. Both ids left were seen before, so nothing more
    // is called, while the count drops to 2.
    devices({"z", "x"});
    EXPECT_EQ(context.windows.calls, std::vector<std::string>{"show"});
    EXPECT_EQ(UITest::child<QLabel>(window, "pairedCount")->text(), "Paired devices · 2");
}

TEST(PairingRequestCardView, AllowRunsOnceWhileDenyStaysAvailable)
{
    UITest::FakeUIContext context;
    setRole(context, MacRole::Proxy);
    PairingRequestCard card(context, request("p1"));
    card.show();
    EXPECT_EQ(UITest::child<QLabel>(card, "requestName")->text(), "<b>Pixel & Co</b>");
    auto* allow = UITest::child<QPushButton>(card, "allowButton");
    auto* deny = UITest::child<QPushButton>(card, "denyButton");
    EXPECT_EQ(allow->accessibleName(), "Allow & Connect");

    QTest::mouseClick(allow, Qt::LeftButton);
    // The second click lands on a button the first one disabled, so one approval is recorded and
    // not two.
    QTest::mouseClick(allow, Qt::LeftButton);
    EXPECT_EQ(count(context.actions->recorded(), "approvePairing"), 1);
    EXPECT_FALSE(allow->isEnabled());
    // Asserted before the lines below dereference it, so a missing mark ends the test instead of
    // crashing it.
    ASSERT_NE(busyMark(*allow), nullptr);
    EXPECT_TRUE(busyMark(*allow)->isVisible() && busyMark(*allow)->isSpinning()) << "the spinning mark while allowing";
    EXPECT_EQ(allow->accessibleName(), QString::fromUtf8("Allowing\u2026"));
    UITest::saveArtifact(UITest::grab(card), "pairing-card-allowing");
    // Denying has to stay possible while the approval has no answer yet.
    EXPECT_TRUE(deny->isEnabled());
    QTest::mouseClick(deny, Qt::LeftButton);
    EXPECT_EQ(count(context.actions->recorded(), "declinePairing"), 1);

    // A failed approval leaves the request for another try and says why under its buttons.
    ASSERT_TRUE(context.actions->complete("approvePairing", Outcome{std::nullopt, "The service is unreachable.", false}));
    EXPECT_TRUE(allow->isEnabled());
    EXPECT_FALSE(busyMark(*allow)->isVisible());
    // Qt reads a single ampersand in a button's text as a shortcut marker, so the text doubles it
    // to show one. The accessible name checked earlier has it once.
    EXPECT_EQ(allow->text(), "Allow && Connect");
    EXPECT_FALSE(card.state().busy);
    EXPECT_TRUE(UITest::child<QLabel>(card, "pairingError")->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(card, "pairingError")->text(), "The service is unreachable.");
}

// The window waits for the device only while an approval runs or stands: an approval that
// fails (the model's error) stays on its card, and a Deny then renews the offer rather than
// reading as allowed and closing the window.
TEST(PairingWindowView, OnlyAnApprovalThatStandsWaitsForItsDevice)
{
    UITest::FakeUIContext context;
    setAuth(context, Auth{Auth::SignedIn{}});
    // Sets the whole list of waiting requests. An empty list plays the part of the model dropping
    // a request once it has been handled.
    auto pending = [&](std::vector<AmbrelClient::Pairing> requests) {
        context.mirror.apply({ModelField::PendingPairingRequests},
            [&](ModelState& state) { state.pendingPairingRequests = std::move(requests); });
    };
    pending({request("p1")});
    PairingWindow window(context);
    window.show();
    // Looks the button up on every press, because a change of requests replaces the card and a
    // kept pointer could outlive its button.
    auto press = [&](const char* button) {
        QTest::mouseClick(UITest::child<QPushButton>(window, button), Qt::LeftButton);
    };

    press("allowButton");
    // The answer arrived but brings the model's error as its value, so the approval does not stand
    // and the card must show the text.
    ASSERT_TRUE(context.actions->complete("approvePairing", answered("The pairing service refused: <b>busy</b>")));
    auto* error = UITest::child<QLabel>(window, "pairingError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "The pairing service refused: <b>busy</b>");
    // With plain text the tags in the message appear as typed; Qt's automatic format could take
    // them for markup.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    UITest::saveArtifact(UITest::grab(window), "pairing-window-allow-failed");
    press("denyButton");
    ASSERT_TRUE(context.actions->complete("declinePairing", answered()));
    // The request leaves the list with no approval standing, so the window renews the offer: the
    // first renewal.
    pending({});
    EXPECT_EQ(count(context.actions->recorded(), "renewPairingOffer"), 1);

    // Denied while the approval still runs.
    pending({request("p2")});
    press("allowButton");
    press("denyButton");
    // The approval of p2 has no answer yet, but the denial came later and decides. The request's
    // departure renews the offer a second time.
    pending({});
    EXPECT_EQ(count(context.actions->recorded(), "renewPairingOffer"), 2);
    // The approval's success arrives after the denial. It must neither bring up the main window
    // nor close this one.
    ASSERT_TRUE(context.actions->complete("approvePairing", answered()));
    EXPECT_TRUE(context.windows.calls.empty());
    EXPECT_TRUE(window.isVisible());

    // Allowed: the window waits for the device and then brings up the main window.
    pending({request("p3")});
    press("allowButton");
    ASSERT_TRUE(context.actions->complete("approvePairing", answered()));
    pending({});
    // Still 2: after a standing approval the empty list means that the device is on its way, so
    // the offer is not renewed.
    EXPECT_EQ(count(context.actions->recorded(), "renewPairingOffer"), 2);
    EXPECT_TRUE(context.windows.calls.empty());
    // The device's appearance among the active pairings, not the approval's answer, is what brings
    // up the main window.
    context.mirror.apply({ModelField::ActivePairings}, [](ModelState& state) {
        state.activePairings.emplace_back();
        state.activePairings.back().id = "p3";
    });
    EXPECT_EQ(context.windows.calls, std::vector<std::string>{"show"});
}

TEST(PairingRequestCardView, TheVMToggleListsAndHoldsAllowUntilAVMIsChosen)
{
    UITest::FakeUIContext context;
    setRole(context, MacRole::Proxy);
    PairingRequestCard card(context, request("p1"));
    card.show();
    auto* allow = UITest::child<QPushButton>(card, "allowButton");
    // The toggle is found by its accessible name among the card's buttons, so rewording that name
    // means changing this search as well.
    const auto toggles = card.findChildren<QAbstractButton*>();
    QAbstractButton* vmToggle = nullptr;
    for (QAbstractButton* toggle : toggles)
        if (toggle->accessibleName() == "Use an existing VM")
            vmToggle = toggle;
    ASSERT_NE(vmToggle, nullptr);
    vmToggle->click();
    EXPECT_EQ(count(context.actions->recorded(), "listVMs"), 1);
    // Allow is held from the moment the toggle goes on, before the list of VMs has arrived.
    EXPECT_FALSE(allow->isEnabled());
    using VM = Ambrel::Execution::TartDesktopRuntime::VM;
    ASSERT_TRUE(context.actions->complete(
        "listVMs", ActionResult<std::vector<VM>>{std::vector<VM>{VM{"a", true}, VM{"b", false}}, std::nullopt}));
    // The list is there, but none of its two entries has been chosen, so Allow stays disabled
    // below.
    EXPECT_EQ(card.state().vms.size(), 2u);
    EXPECT_FALSE(allow->isEnabled());
}

TEST(MenuBarView, SignedInPanelOpensPairingAndQuits)
{
    UITest::FakeUIContext context;
    setAuth(context, Auth{Auth::SignedIn{}});
    context.mirror.apply({ModelField::PendingPairingRequests},
        [](ModelState& state) { state.pendingPairingRequests = {request("p1"), request("p2")}; });
    MenuBarView panel(context);
    panel.setFixedWidth(340);
    panel.show();
    EXPECT_EQ(UITest::child<QLabel>(panel, "deviceCount")->text(), "No phones paired yet");
    // Both requests were in the mirror before the panel was built, so it has to make cards from
    // the current state and not just from later changes.
    EXPECT_EQ(panel.findChildren<PairingRequestCard*>().size(), 2);

    QTest::mouseClick(UITest::child<QPushButton>(panel, "pairNewDevice"), Qt::LeftButton);
    EXPECT_EQ(context.windows.calls, std::vector<std::string>{"open pairing"});
    QTest::mouseClick(UITest::child<QPushButton>(panel, "quitAmbrel"), Qt::LeftButton);
    EXPECT_EQ(context.quits, 1);
    UITest::saveArtifact(UITest::grab(panel), "status-panel-requests");

    context.mirror.apply({ModelField::PendingPairingRequests},
        [](ModelState& state) { state.pendingPairingRequests = {request("p2")}; });
    // findChildren also returns hidden widgets, so the card for p1 has to be gone from the panel,
    // not merely hidden.
    EXPECT_EQ(panel.findChildren<PairingRequestCard*>().size(), 1);
}

TEST(MenuBarView, SignedOutShowsTheCompactFormAndNothingOfTheAccount)
{
    UITest::FakeUIContext context;
    // A proxy without screen permission is the case that calls for the hint. Setting it while
    // signed out shows that the sign-in state holds the hint back.
    context.mirror.apply({ModelField::Mode, ModelField::ScreenPermission}, [](ModelState& state) {
        state.mode = Ambrel::Host::ExecutionMode(MacRole::Proxy, std::nullopt);
        state.screenPermission = false;
    });
    setAuth(context, Auth{Auth::SignedOut{}});
    MenuBarView panel(context);
    panel.setFixedWidth(340);
    panel.show();
    EXPECT_TRUE(panel.findChild<LoginForm*>()->isVisible());
    EXPECT_FALSE(UITest::child<QPushButton>(panel, "pairNewDevice")->isVisible());
    EXPECT_FALSE(UITest::child<QWidget>(panel, "permissionHint")->isVisible());
    UITest::saveArtifact(UITest::grab(panel), "status-panel-signed-out");

    // The same panel is kept, so the hint and the title have to follow the change of sign-in
    // without being rebuilt by the test.
    setAuth(context, Auth{Auth::SignedIn{}});
    EXPECT_TRUE(UITest::child<QWidget>(panel, "permissionHint")->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(panel, "panelTitle")->text(), "Ambrel Proxy");
    UITest::saveArtifact(UITest::grab(panel), "status-panel-proxy-hint");
}

} // namespace PairingViewsTests
