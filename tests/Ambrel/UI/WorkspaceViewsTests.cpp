// The workspace of a Client working through a Proxy, driven offscreen: the connection screen,
// the new remote session with its sync gate, the features sheet and its usage pane, and the
// workspace around them.
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/ModelSettingsMenu.hpp"
#include "Ambrel/UI/Chat/PendingMessagePreview.hpp"
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Kit/BusyLabel.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/MainWindowView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"
#include "Ambrel/UI/Workspace/FolderSyncSheet.hpp"
#include "Ambrel/UI/Workspace/ProxyConnectionView.hpp"
#include "Ambrel/UI/Workspace/RemoteCapabilitiesView.hpp"
#include "Ambrel/UI/Workspace/RemoteFeaturePages.hpp"
#include "Ambrel/UI/Workspace/RemoteNewSessionView.hpp"
#include "Ambrel/UI/Workspace/RemoteUsagePane.hpp"
#include "Ambrel/UI/Workspace/RemoteWorkspaceView.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace WorkspaceViewsTests {

using namespace Ambrel::UI;
using AmbrelClient::PairingStatus;
using ErrorResult = ActionResult<std::optional<std::string>>;

namespace {

// The fixture for one pairing, seen from both ends: the `mac` side is the Proxy "Studio", the
// `ios` side this Client. Several values repeat on purpose and must agree with `connect`, which
// uses "mac-1" as the upstream Proxy's id, "client" as the local device id and "key-mac" as the
// trusted key. Changing one of them here alone would make the Proxy look untrusted or foreign in
// the tests that build on it.
AmbrelClient::Pairing proxyPairing(PairingStatus status)
{
    AmbrelClient::Pairing pairing;
    pairing.id = "pair-1";
    pairing.macDeviceId = "mac-1";
    pairing.iosDeviceId = "client";
    pairing.status = status;
    pairing.mac.id = "mac-1";
    pairing.mac.name = "Studio";
    pairing.mac.macRole = AmbrelProtocol::MacRole::Proxy;
    pairing.mac.online = true;
    pairing.mac.agreementKey = "key-mac";
    pairing.ios.id = "client";
    pairing.ios.agreementKey = "key-client";
    return pairing;
}

// The host record of a Proxy that answers: one available agent and a bound workspace. Each call
// builds a new record, so a test may change or clear `state.remoteHost` and a later call still
// gives the full one.
AmbrelProtocol::HostInfo proxyHost()
{
    AmbrelProtocol::HostInfo host;
    host.deviceName = "Studio";
    host.executionWorkspaceBound = true;
    host.executionWorkspaceRevision = "rev-1";
    AmbrelProtocol::AgentInfo agent;
    agent.id = "claude";
    agent.name = "Claude Code";
    agent.available = true;
    host.agents = {agent};
    return host;
}

// A Client in Proxy mode, trusted by the Proxy "Studio", with the local project "demo".
void connect(UITest::FakeUIContext& context, bool withHost = true)
{
    // The project folder is made on disk first, because the model state below carries its path and
    // the tests that choose "demo" treat it as a project with a folder.
    const auto demo = context.folder.path() / "demo";
    std::filesystem::create_directories(demo);
    // The set names the fields the lambda writes, and views follow the model through such calls.
    // `RemoteHost` is in the set even when `withHost` is false, where the lambda leaves that
    // record as it was.
    context.mirror.apply({ModelField::Mode, ModelField::Host, ModelField::Pairings, ModelField::LocalDeviceId,
                             ModelField::UpstreamProxyPairing, ModelField::RemoteHost, ModelField::Sync,
                             ModelField::Connection},
        [&](ModelState& state) {
            state.connection.value = AmbrelClient::ConnectionState::Connected{};
            state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client,
                Ambrel::Host::ClientExecutionMode::Proxy);
            state.localDeviceId = "client";
            state.upstreamProxyPairing = proxyPairing(PairingStatus::Active);
            // This copies the pairing out of the optional, so it has to follow the assignment
            // above. Dereferencing an empty optional would be undefined.
            state.pairings = {*state.upstreamProxyPairing};
            state.host.upstreamProxyID = "mac-1";
            // Trust means that the key stored under the Proxy's device id is the pairing's own
            // `mac.agreementKey`. Tests that clear this map put the Client back to comparing
            // security codes.
            state.host.trustedProxyKeys["mac-1"] = "key-mac";
            Ambrel::Host::Project project;
            project.id = "demo";
            project.name = "demo";
            project.path = demo.string();
            state.host.projects = {project};
            state.sync = SyncState{};
            // Without a host record the Client is paired and trusted but the Proxy has not
            // answered, which is the state the connection screen is for.
            if (withHost)
                state.remoteHost = proxyHost();
        });
}

// Counts the calls recorded under exactly this text since the context was built. Completing or
// cancelling a call doesn't take it off the record, so the tests compare running totals: after one
// join that failed, "join proxy" still counts 1.
int count(const UITest::FakeUIContext& context, const std::string& what)
{
    const auto& recorded = context.actions->recorded();
    return int(std::count(recorded.begin(), recorded.end(), what));
}

} // namespace

// Walks one join from the typed code to its failure and back to an idle screen. The fake actions
// hold a call open until `complete` is called, which is what lets the test look at the screen
// halfway through.
TEST(ProxyConnectionView, JoinsWithTheTrimmedTextOnceAndShowsTheModelsError)
{
    UITest::FakeUIContext context;
    connect(context, false);
    // `connect` leaves an active pairing, and this takes it away so that the view starts with no
    // Proxy joined.
    context.mirror.apply({ModelField::UpstreamProxyPairing}, [](ModelState& state) { state.upstreamProxyPairing.reset(); });
    ProxyConnectionView view(context);
    view.show();
    view.codeField()->setText(QStringLiteral(" 123 456 789 \n"));
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    // The second Return comes while the first join is still open and the field is already empty.
    // It must not record another join, so the count below stays at 1.
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    EXPECT_EQ(count(context, "join proxy"), 1);
    EXPECT_TRUE(view.codeField()->text().isEmpty());
    EXPECT_TRUE(view.isConnecting());
    // The join button turns into the spinning mark and "Connecting…" until the join ends.
    auto* join = UITest::child<QPushButton>(view, "joinProxy");
    // `busyMark` gives a pointer, so it is asserted before the next line dereferences it. After
    // the join the same lookup is used again and the mark is merely hidden.
    ASSERT_NE(busyMark(*join), nullptr);
    EXPECT_TRUE(busyMark(*join)->isVisible() && busyMark(*join)->isSpinning());
    EXPECT_EQ(join->accessibleName(), QString::fromUtf8("Connecting\u2026"));
    UITest::saveArtifact(UITest::grab(*join), "join-proxy-connecting");
    // `complete` ends the open call of that name and tells whether there was one, so asserting it
    // also proves that the join was still waiting. The error has to appear both in the view's own
    // state and in its label.
    ASSERT_TRUE(context.actions->complete("join proxy", ErrorResult{std::optional<std::string>("Proxy identity "
                                                                                                "verification failed."),
                                                             std::nullopt}));
    EXPECT_FALSE(view.isConnecting());
    EXPECT_FALSE(busyMark(*join)->isVisible());
    EXPECT_EQ(join->accessibleName(), "Join Proxy");
    EXPECT_EQ(view.connectionError(), "Proxy identity verification failed.");
    EXPECT_EQ(UITest::child<QLabel>(view, "connectionError")->text(), "Proxy identity verification failed.");

    // A blank field joins nothing; Refresh clears the error.
    view.codeField()->setText(QStringLiteral("   "));
    // Called directly, past the keyboard, to show that `join` itself turns down text that is blank
    // after trimming. The count is still the 1 from the first join.
    view.join();
    EXPECT_EQ(count(context, "join proxy"), 1);
    view.refresh();
    EXPECT_EQ(view.connectionError(), std::nullopt);
    EXPECT_EQ(count(context, "refresh proxy connection"), 1);
}

// The focus goes where the user acts next: the code field first and after a failed join, "Codes
// Match" once the codes are to be compared, even when they come while the join still runs.
TEST(ProxyConnectionView, TheFocusFollowsTheUsersNextStep)
{
    UITest::FakeUIContext context;
    connect(context, false);
    // The trusted keys go as well as the pairing. If "key-mac" stayed, the pairing that arrives
    // later in the loop would count as trusted at once and "Codes Match" would have no reason to
    // show.
    context.mirror.apply({ModelField::UpstreamProxyPairing, ModelField::Host}, [](ModelState& state) {
        state.upstreamProxyPairing.reset();
        state.host.trustedProxyKeys.clear();
    });
    ProxyConnectionView view(context);
    view.show();
    EXPECT_EQ(view.focusWidget(), view.codeField());
    auto* match = UITest::child<QPushButton>(view, "codesMatch");
    // The failing join has to run first. The other pass leaves an active pairing in the model, so
    // in the reverse order the failed join would begin with a Proxy already paired instead of on
    // an empty screen.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a failed join" : "a join whose codes come meanwhile");
        view.codeField()->setText(QStringLiteral("123 456 789"));
        view.join();
        ASSERT_TRUE(view.isConnecting());
        if (!fails) {
            // The pairing lands while the join is still open. "Codes Match" must show already, and
            // the end of the join that follows must leave the focus on it and not pull it back to
            // the code field.
            context.mirror.apply({ModelField::UpstreamProxyPairing},
                [](ModelState& state) { state.upstreamProxyPairing = proxyPairing(PairingStatus::Active); });
            ASSERT_TRUE(match->isVisibleTo(&view));
        }
        // An empty optional stands for a join that ended without an error.
        const std::optional<std::string> error = fails ? std::optional<std::string>("Proxy unreachable.") : std::nullopt;
        ASSERT_TRUE(context.actions->complete("join proxy", ErrorResult{error, {}}));
        // The two arms have different widget types, so one is cast to `QWidget*` to give the
        // conditional expression a common type.
        EXPECT_EQ(view.focusWidget(), fails ? static_cast<QWidget*>(view.codeField()) : match);
    }
}

// An active pairing whose key isn't in the trusted map asks for a comparison of codes. The test
// goes from there through the confirmation to a trusted Proxy that hasn't answered yet.
TEST(ProxyConnectionView, CodesMatchConfirmsTheShownCodeOfAnUntrustedProxy)
{
    UITest::FakeUIContext context;
    connect(context, false);
    context.mirror.apply({ModelField::Host}, [](ModelState& state) { state.host.trustedProxyKeys.clear(); });
    ProxyConnectionView view(context);
    // The main window's opening size, under its menu bar: room for all of it, no scroll bar.
    view.resize(1180, 730);
    view.show();
    // The kept height settles over a few layout passes.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(view, "statusTitle")->text(), "Compare Security Codes");
    // The expected code comes from a second pairing with the same field values as the one in the
    // model, so the label is checked against the model's own computation and not against a fixed
    // text.
    const auto code = proxyPairing(PairingStatus::Active).sasCode();
    EXPECT_EQ(UITest::child<QLabel>(view, "securityCode")->text().toStdString(), code);
    auto* match = UITest::child<QPushButton>(view, "codesMatch");
    ASSERT_TRUE(match->isVisible());
    match->click();
    EXPECT_EQ(count(context, "confirm proxy code"), 1);
    ASSERT_TRUE(context.actions->complete("confirm proxy code", ErrorResult{std::optional<std::string>(), {}}));
    // The fake action records the confirmation but doesn't change the model, so the test stores
    // the key itself. It has to equal the pairing's `agreementKey` for the Proxy to count as
    // trusted, and the button leaves as a result of this change.
    context.mirror.apply({ModelField::Host}, [](ModelState& state) { state.host.trustedProxyKeys["mac-1"] = "key-mac"; });
    EXPECT_FALSE(match->isVisible());
    // The codes are settled, yet `connect` was called without a host record, so the title moves on
    // to the Proxy being offline instead of to a connected state.
    EXPECT_EQ(UITest::child<QLabel>(view, "statusTitle")->text(), "Proxy Offline");
}

// Follows the poll through three runs: one that reaches its limit, one started by hand that
// reaches it again, and one started by a status change that ends early because the Proxy answers.
// Writing N for `pollPasses`, the recorded total goes from N to 2N and ends at 2N + 1.
TEST(ProxyConnectionView, ApprovalPollStopsAfterTwelveRefreshesAndStartsAgainOnANewStatus)
{
    UITest::FakeUIContext context;
    connect(context, false);
    context.mirror.apply({ModelField::UpstreamProxyPairing},
        [](ModelState& state) { state.upstreamProxyPairing->status = PairingStatus::Pending; });
    ProxyConnectionView view(context);
    // No pause: each pass follows as a posted call once the refresh before it ended.
    view.setPollInterval(std::chrono::milliseconds(0));
    // Ends the open poll and then delivers posted events, since the next pass is started by one.
    // The result is taken before that delivery, so it says whether a poll was open on entry, not
    // whether a new one has begun.
    auto finishPass = [&] {
        const bool finished = context.actions->complete("poll pairings", ActionResult<void>{});
        QCoreApplication::sendPostedEvents();
        return finished;
    };
    auto* wait = UITest::child<QWidget>(view, "approvalWait");
    view.show();
    EXPECT_FALSE(wait->isVisible());
    // The view starts the first pass when it is shown, and each finished pass posts the next until
    // the limit. The loop stops at the first call that finds no open poll, so a view that polled
    // without a limit would hang here.
    while (finishPass()) {
    }
    EXPECT_EQ(count(context, "poll pairings"), ProxyConnectionView::pollPasses);
    // Still pending at the end: the screen says so, and Check Again polls anew.
    EXPECT_TRUE(wait->isVisible());
    // The size and the event pass only serve the saved image, so that it is drawn with a settled
    // layout.
    view.resize(640, 1000);
    QCoreApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "proxy-approval-wait-ended");
    UITest::child<QPushButton>(view, "checkApprovalAgain")->click();
    EXPECT_FALSE(wait->isVisible());
    EXPECT_TRUE(finishPass());
    // Check Again starts a pass at once, which is N + 1. Finishing it starts N + 2, and that one
    // is still open when the count is read.
    EXPECT_EQ(count(context, "poll pairings"), ProxyConnectionView::pollPasses + 2);
    while (finishPass()) {
    }
    EXPECT_EQ(count(context, "poll pairings"), 2 * ProxyConnectionView::pollPasses);
    EXPECT_TRUE(wait->isVisible());

    // A new status starts a fresh run although the earlier one had used up its passes. No host
    // record has come yet, so there is still something to poll for even with an active pairing.
    context.mirror.apply({ModelField::UpstreamProxyPairing},
        [](ModelState& state) { state.upstreamProxyPairing->status = PairingStatus::Active; });
    EXPECT_FALSE(wait->isVisible());
    EXPECT_EQ(count(context, "poll pairings"), 2 * ProxyConnectionView::pollPasses + 1);
    // The Proxy's host record ends the poll.
    context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) { state.remoteHost = proxyHost(); });
    // The pass that was open when the host record came still ends normally, hence true. It posts
    // no successor, so the second call finds nothing to finish and the total stays where it was.
    EXPECT_TRUE(finishPass());
    EXPECT_FALSE(finishPass());
    EXPECT_EQ(count(context, "poll pairings"), 2 * ProxyConnectionView::pollPasses + 1);
}

// The fixture shared by the new-session tests: a connected Client with its view shown. Members are
// destroyed in reverse order of declaration, so the view goes before the context, the landing
// requests and the list its callback writes to. Moving `view` further up would leave it with
// dangling references while it is torn down.
struct NewSession {
    NewSession()
    {
        // The model is filled before the view is built, so the view finds the Proxy's agent and
        // the project "demo" from the start and its first selections are already made when a test
        // begins.
        connect(context);
        view = std::make_unique<RemoteNewSessionView>(context, landing, std::nullopt, std::nullopt,
            [this](const std::string& id) { created.push_back(id); }, context.defaults);
        view->resize(900, 800);
        view->show();
    }
    UITest::FakeUIContext context;
    LandingRequests landing;
    std::vector<std::string> created;
    std::unique_ptr<RemoteNewSessionView> view;
};

// A send that fails must lose nothing the user wrote. The draft carries text, a file and a quick
// start, and all three are followed into the preview and back into the composer.
TEST(RemoteNewSessionView, AFailedStartKeepsThePreviewAndGivesTheMessageBackIntoAnEmptyComposer)
{
    NewSession screen;
    auto& draft = screen.view->draft();
    const auto notes = screen.context.folder.path() / "notes.txt";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the draft is given its path.
    std::ofstream(notes) << "notes";
    draft.setText("Fix the build");
    draft.addFiles({notes});
    draft.selectQuickStart(QuickStartPrompt::Analyze);
    // Sending empties the composer at once and locks the project and agent pickers until the start
    // ends, since the request under way was made for the choices they show.
    screen.view->send();
    EXPECT_EQ(count(screen.context, "start remote task"), 1);
    EXPECT_TRUE(draft.isTextEmpty());
    EXPECT_FALSE(screen.view->projectPicker()->isEnabled());
    EXPECT_FALSE(screen.view->agentMenuButton()->isEnabled());

    ASSERT_TRUE(screen.context.actions->complete(
        "start remote task", ActionResult<void>{std::optional<std::string>("Proxy is busy."), false}));
    EXPECT_TRUE(UITest::child<QWidget>(*screen.view, "pendingMessage")->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "sendError")->text(), "Proxy is busy.");
    auto* giveBack = screen.view->returnButton();
    EXPECT_TRUE(giveBack->isVisible() && giveBack->isEnabled());
    // Giving the message back would replace what is in the composer, so the button is enabled just
    // while the composer is empty. One letter is enough to disable it, and clearing the draft
    // enables it again with no change in the model.
    draft.setText("x");
    EXPECT_FALSE(giveBack->isEnabled());
    draft.clear();
    EXPECT_TRUE(giveBack->isEnabled());

    giveBack->click();
    EXPECT_EQ(draft.makePromptInput().text, "Fix the build");
    EXPECT_EQ(draft.attachments().size(), 1u);
    EXPECT_EQ(draft.quickStart(), QuickStartPrompt::Analyze);
    EXPECT_FALSE(UITest::child<QWidget>(*screen.view, "pendingMessage")->isVisible());
    EXPECT_FALSE(giveBack->isVisible());
    // Taking the message back removes the preview and its button but leaves the reason on screen,
    // so the user still sees why the send failed while editing the text.
    EXPECT_TRUE(UITest::child<QLabel>(*screen.view, "sendError")->isVisible());
}

// What the Proxy says (its error, its agents' details) shows through the kit's policy: a
// direction override shows as an escape instead of reversing the rest of the line.
TEST(RemoteNewSessionView, TheProxysWordsShowWithTheirInvisibleCharactersEscaped)
{
    NewSession screen;
    screen.view->draft().setText("Fix the build");
    screen.view->send();
    ASSERT_TRUE(screen.context.actions->complete("start remote task",
        ActionResult<void>{std::optional<std::string>("Proxy is \u202Ebusy.\u202C"), false}));
    // The expected text holds a real backslash followed by "u202E", six visible characters in
    // place of one invisible one. The closing mark is escaped in the same way.
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "sendError")->text(), "Proxy is \\u202Ebusy.\\u202C");

    screen.context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) {
        state.remoteHost->agents[0].available = false;
        state.remoteHost->agents[0].detail = "Sign in\u202E again\n";
    });
    // The detail has no object name to look up, so its label is found by the agent's name in
    // front. Comparing the whole list also proves that exactly one such line is shown.
    QStringList agentLines;
    for (const auto* label : screen.view->findChildren<QLabel*>())
        if (label->text().startsWith("Claude Code: "))
            agentLines << label->text();
    // The line break at the end of the detail is escaped as well, as a backslash and an "n", so
    // the Proxy's text can't add a line to the panel.
    EXPECT_EQ(agentLines, QStringList{"Claude Code: Sign in\\u202E again\\n"});
}

// A new session's message that the workflow gave back after a stop goes into the composer
// once it is empty, its reason on the error line, and is taken once.
TEST(RemoteNewSessionView, AMessageGivenBackAfterAStopFillsAnEmptyComposerWithItsReason)
{
    NewSession screen;
    auto& draft = screen.view->draft();
    draft.setText("Mine");
    // Puts the same entry, with the same id, into the model on each call. The second use below
    // therefore stands for one message seen twice and not for a new one.
    const auto giveBack = [&] {
        screen.context.mirror.apply({ModelField::ReturnedNewSessionMessages}, [](ModelState& state) {
            AmbrelProtocol::PromptInput input;
            input.text = "Kept";
            state.returnedNewSessionMessages = {{"pending-N", input, "This agent is not enabled on Proxy."}};
        });
    };
    // The composer holds the user's own text, so the message has to wait in the model: the text
    // stays and the workflow isn't told that anything was taken.
    giveBack();
    EXPECT_EQ(draft.makePromptInput().text, "Mine");
    EXPECT_EQ(count(screen.context, "take returned message"), 0);

    // Emptying the composer is enough to bring the waiting message in. No further model change
    // takes place between this line and the check.
    draft.clear();
    EXPECT_EQ(draft.makePromptInput().text, "Kept");
    auto* error = UITest::child<QLabel>(*screen.view, "sendError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "This agent is not enabled on Proxy.");
    EXPECT_EQ(count(screen.context, "take returned message"), 1);
    UITest::saveArtifact(UITest::grab(*screen.view), "remote-new-session-returned-message");

    // Seen again before the workflow has let it go, it is not taken a second time.
    draft.clear();
    // The fake action leaves the model's list alone, so the entry is still there after it was
    // taken. The composer is empty again, yet the message must not come back: an empty composer
    // alone isn't a reason to fill it.
    giveBack();
    EXPECT_TRUE(draft.isTextEmpty());
    EXPECT_EQ(count(screen.context, "take returned message"), 1);
}

// A preparation that is still running belongs to the earlier selection. Choosing another project
// cancels it, and whatever it reports afterwards must not touch the screen.
TEST(RemoteNewSessionView, ANewSelectionCancelsAHeldPreparationAndLeavesThePickerFree)
{
    NewSession screen;
    // "demo" has a local folder, so choosing it starts a sync. Until that ends, both the picker
    // and the send button are locked.
    screen.view->chooseProject("demo");
    EXPECT_EQ(count(screen.context, "prepare remote project"), 1);
    EXPECT_TRUE(screen.view->model().preparingFolder);
    EXPECT_FALSE(screen.view->projectPicker()->isEnabled());
    EXPECT_FALSE(screen.view->card()->actionButton()->isEnabled());

    // The workspace has no folder here: the held run is cancelled and nothing stays busy.
    screen.view->chooseProject("workspace");
    EXPECT_EQ(screen.context.actions->cancelled(), std::vector<std::string>{"prepare remote project"});
    // A cancelled call can still end, and here it does so with an error. The call is found and
    // completed, but its error must not become the new selection's `preparationError`.
    ASSERT_TRUE(screen.context.actions->complete(
        "prepare remote project", ActionResult<void>{std::optional<std::string>("Sync failed."), false}));
    EXPECT_FALSE(screen.view->model().preparingFolder);
    EXPECT_EQ(screen.view->model().preparationError, std::nullopt);
    EXPECT_TRUE(screen.view->projectPicker()->isEnabled());
    EXPECT_FALSE(UITest::child<QWidget>(*screen.view, "preparationStatus")->isVisible());

    // Back on the folder: a run whose success shows "Sync complete · Ready to send".
    screen.view->chooseProject("demo");
    // Choosing the folder again started a second preparation, since the first was already
    // completed above. This assertion would fail if the view had taken the cancelled run as done.
    ASSERT_TRUE(screen.context.actions->complete("prepare remote project", ActionResult<void>{}));
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "preparationText")->text(),
        QString::fromUtf8("Sync complete \u00B7 Ready to send"));
    EXPECT_TRUE(screen.view->projectPicker()->isEnabled());
}

TEST(RemoteNewSessionView, AgentMenuOffersTheProxysAgentsAndRemembersTheChoice)
{
    NewSession screen;
    // The Proxy's first agent is selected without a click, so the button has a name from the
    // start.
    EXPECT_EQ(screen.view->agentMenuButton()->text(), "Claude Code");
    // Each agent shows with its icon, in the menu and on the button.
    EXPECT_FALSE(screen.view->agentMenuButton()->icon().isNull());
    ASSERT_EQ(screen.view->agentMenu()->actions().size(), 1);
    EXPECT_FALSE(screen.view->agentMenu()->actions().at(0)->icon().isNull());
    // The choice is kept per Proxy, under "proxy." followed by its device id, and the automatic
    // selection is stored as well as one made by hand.
    EXPECT_EQ(Ambrel::Store::lastSelectedAgent(screen.context.defaults, "proxy.mac-1"), "claude");
    // The Proxy offers no agents now. The button falls back to its prompt and is disabled, but the
    // stored choice below is still "claude", so a short gap in the list doesn't wipe what the user
    // had.
    screen.context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) { state.remoteHost->agents.clear(); });
    EXPECT_EQ(screen.view->agentMenuButton()->text(), "Choose Agent");
    EXPECT_FALSE(screen.view->agentMenuButton()->isEnabled());
    EXPECT_EQ(Ambrel::Store::lastSelectedAgent(screen.context.defaults, "proxy.mac-1"), "claude");
    EXPECT_TRUE(UITest::child<QWidget>(*screen.view, "setupPanel")->isVisible());
}

// Takes the agent's settings through three states: failed to load, reported by the Proxy, and
// locked during a send. The leading group sits on one side and the trailing group on the other,
// and the reported settings are divided between them by category.
TEST(RemoteNewSessionView, TheProxyAgentsSettingsSitBesideThePickersAndHoldStillWhileSending)
{
    using AmbrelProtocol::SessionSetting;
    const std::string reconnect = "Reconnect Proxy to load its models. Local execution is disabled.";
    NewSession screen;
    auto* leading = screen.view->leadingSettings();
    auto* trailing = screen.view->trailingSettings();
    EXPECT_EQ(count(screen.context, "load agent settings claude"), 1) << "the Proxy offers the agent: its settings load";
    // Errors are stored by agent id, so the entry must carry the selected agent's id to show here.
    // Nothing is reported yet, which is why the load button takes the place of the model menu.
    screen.context.mirror.apply({ModelField::PendingAgentSettingsErrors},
        [&](ModelState& state) { state.pendingAgentSettingsErrors = {{"claude", reconnect}}; });
    ASSERT_TRUE(trailing->loadButton()->isVisible());
    EXPECT_EQ(trailing->loadButton()->toolTip().toStdString(), reconnect);
    // The reason also shows under the composer, where the user looks.
    ASSERT_TRUE(screen.view->loadError()->isVisible());
    EXPECT_EQ(screen.view->loadError()->text().toStdString(), reconnect);
    UITest::saveArtifact(UITest::grab(*screen.view), "remote-new-session-load-error");
    // The appearance is one setting for the whole process. It is put back to light right after the
    // dark image, or the tests that run later would draw with dark colours.
    Theme::get().setChoice(AppearanceChoice::Dark);
    UITest::saveArtifact(UITest::grab(*screen.view), "remote-new-session-load-error-dark");
    Theme::get().setChoice(AppearanceChoice::Light);
    ASSERT_TRUE(leading->permissionsMenu()->isVisible());
    EXPECT_EQ(leading->permissionsMenu()->text(), "Ask to edit");

    // The Proxy reports the agent's settings: the model menu and fast mode, never a mode.
    screen.context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) {
        // Builds a setting that uses its id as its name as well, has "a" as its current value and
        // offers the choices "a" and "b". The tests care about the category, not the choices.
        const auto setting = [](std::string id, std::string category) {
            return SessionSetting{id, id, std::move(category), "a", {{"a", "A", std::nullopt}, {"b", "B", std::nullopt}}};
        };
        // Four settings go in, but the trailing group gets a single row beside its model menu and
        // the leading group gets none. The "mode" setting is dropped, since the leading group has
        // its own permissions menu.
        state.remoteHost->agentSettings = std::map<std::string, std::vector<SessionSetting>>{{"claude",
            {setting("mode", "mode"), setting("model", "model"), setting("effort", "thought_level"),
                setting("fast", "model_config")}}};
    });
    EXPECT_TRUE(trailing->modelMenu()->isVisible());
    EXPECT_FALSE(trailing->loadButton()->isVisible());
    EXPECT_FALSE(screen.view->loadError()->isVisible());
    EXPECT_EQ(trailing->rows().size(), 1u);
    EXPECT_TRUE(leading->rows().empty());
    UITest::saveArtifact(UITest::grab(*screen.view), "remote-new-session-settings");

    screen.view->draft().setText("Go");
    screen.view->send();
    EXPECT_FALSE(leading->isEnabled());
    EXPECT_FALSE(trailing->modelMenu()->isEnabled());
    EXPECT_FALSE(trailing->rows().front()->isEnabled());
    // A successful start unlocks the controls just as a failed one would have to. The lock follows
    // the request and not its outcome.
    ASSERT_TRUE(screen.context.actions->complete("start remote task", ActionResult<void>{}));
    EXPECT_TRUE(leading->isEnabled());
    EXPECT_TRUE(trailing->modelMenu()->isEnabled());
}

// The message must be visible from the moment it is sent, before a session exists to hold it. The
// draft mixes an image, a file and a quick start because the preview treats each of them in its
// own way.
TEST(RemoteNewSessionView, TheFirstMessageShowsAsThePendingPreviewWhileItsSessionStarts)
{
    NewSession screen;
    auto& draft = screen.view->draft();
    const auto notes = screen.context.folder.path() / "notes.txt";
    std::ofstream(notes) << "notes";
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    // The buffer writes into `png` without owning it, so the array is declared first and stays in
    // scope for as long as its bytes are used.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    draft.setText("Fix the build");
    // `QByteArray` holds `char` while the draft takes unsigned bytes, hence the cast. The span is
    // a view of `png` and copies nothing by itself.
    ASSERT_TRUE(draft.addImage(std::span(reinterpret_cast<const std::uint8_t*>(png.constData()), png.size()), "shot.png"));
    draft.addFiles({notes});
    draft.selectQuickStart(QuickStartPrompt::Analyze);
    EXPECT_EQ(screen.view->pendingPreview(), nullptr);

    screen.view->send();
    auto* preview = screen.view->pendingPreview();
    ASSERT_NE(preview, nullptr);
    // Lets the layout place the new preview before its parts are read and the image is saved.
    QApplication::processEvents();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(*preview, "messageText")->text(), "Fix the build");
    QStringList attachments;
    for (auto* chip : preview->findChildren<QWidget*>("attachmentName"))
        attachments << chip->accessibleName();
    EXPECT_EQ(attachments, QStringList{"shot.png"}) << "the image shows; the attached file is only mentioned";
    EXPECT_EQ(UITest::child<QWidget>(*preview, "referenceChips")->findChildren<QuickStartTag*>().size(), 1);
    EXPECT_FALSE(UITest::child<QLabel>(*preview, "messageTime")->text().isEmpty());
    QStringList buttons;
    for (auto* button : preview->findChildren<QAbstractButton*>())
        buttons << button->objectName();
    EXPECT_TRUE(buttons.contains("copyMessage"));
    // The preview offers copying, but no rewinding or editing, since there is no session yet in
    // which an earlier message could be changed.
    EXPECT_FALSE(buttons.contains("rewindMessage") || buttons.contains("editMessage"));
    UITest::saveArtifact(UITest::grab(*screen.view), "remote-new-session-sending");

    // The preview stays once the session exists; the presenter takes over from there.
    ASSERT_TRUE(screen.context.actions->complete("start remote task", ActionResult<void>{}));
    // The pointer is the one taken before the session was created, so this shows that the same
    // preview stays and isn't rebuilt when the start ends.
    EXPECT_TRUE(preview->isVisible());
}

namespace {

// A page that counts how often it was made.
struct CountingPages {
    CountingPages()
    {
        // The order of registration is Desktop, Usage, Files, which differs from the tab order the
        // test expects. A sheet that merely kept the order of registration would fail.
        for (const auto feature : {RemoteFeature::Desktop, RemoteFeature::Usage, RemoteFeature::Files}) {
            // The function captures `this`, so the table must stay in place and outlive the sheets
            // that call it. Copying or moving it would leave the registered functions counting
            // into the old object.
            pages.add(feature, [this, feature](UIContext&, const std::optional<std::string>& projectID) {
                ++made[feature];
                projects.push_back(projectID);
                auto* page = new QWidget;
                page->setObjectName(QString::fromStdString(rawValue(feature)));
                return page;
            });
        }
    }
    RemoteFeaturePages pages;
    std::map<RemoteFeature, int> made;
    std::vector<std::optional<std::string>> projects;
};

} // namespace

// A page is made on the first visit to its tab and kept from then on, so that it doesn't lose its
// contents when the user looks at another one. The counts and the page's address together prove
// it.
TEST(RemoteCapabilitiesView, KeepsEachVisitedPageAndListsRegisteredTabsInFeatureOrder)
{
    UITest::FakeUIContext context;
    connect(context);
    // Declared before the sheet, so that it is still alive while the sheet exists and may call its
    // functions.
    CountingPages table;
    QWidget parent;
    RemoteCapabilitiesView sheet(context, RemoteFeature::Desktop, "p-7", table.pages, &parent);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "Remote Features");
    EXPECT_EQ(sheet.title(), QString::fromUtf8("Proxy \u00B7 Studio"));
    // The backdrop lies under everything, over the whole sheet.
    auto* backdrop = UITest::child<QWidget>(sheet, "featuresBackdrop");
    EXPECT_EQ(backdrop->geometry(), sheet.rect());
    // Qt stacks sibling widgets in the order of the parent's child list, so index 0 puts the
    // backdrop below the other children.
    EXPECT_EQ(sheet.children().indexOf(backdrop), 0);
    std::vector<QString> tabs;
    for (auto* tab : UITest::child<QWidget>(sheet, "featureTabs")->findChildren<QAbstractButton*>())
        tabs.push_back(tab->text());
    EXPECT_EQ(tabs, (std::vector<QString>{"Usage", "Files", "Desktop"}));
    EXPECT_TRUE(sheet.tab(RemoteFeature::Desktop)->isChecked());
    // Three features are registered but just the selected one was built. The others cost nothing
    // until they are visited.
    EXPECT_EQ(table.made, (std::map<RemoteFeature, int>{{RemoteFeature::Desktop, 1}}));

    QWidget* desktop = sheet.page(RemoteFeature::Desktop);
    sheet.tab(RemoteFeature::Files)->click();
    EXPECT_FALSE(desktop->isVisible());
    sheet.tab(RemoteFeature::Desktop)->click();
    // Comparing addresses shows that the page is the same object as before the switch. A rebuilt
    // page would look alike but would have lost its state.
    EXPECT_EQ(sheet.page(RemoteFeature::Desktop), desktop);
    EXPECT_TRUE(desktop->isVisible());
    EXPECT_FALSE(sheet.page(RemoteFeature::Files)->isVisible());
    EXPECT_EQ(table.made, (std::map<RemoteFeature, int>{{RemoteFeature::Desktop, 1}, {RemoteFeature::Files, 1}}));
    // One entry for each page made, two in all. Both were given the project the sheet was opened
    // with, and the return to Desktop added none.
    EXPECT_EQ(table.projects, (std::vector<std::optional<std::string>>{"p-7", "p-7"}));

    // The title follows the model while the sheet is open, and losing the Proxy neither closes the
    // sheet nor keeps the old name in the title.
    context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) { state.remoteHost.reset(); });
    EXPECT_EQ(sheet.title(), QString::fromUtf8("Proxy \u00B7 Disconnected"));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(RemoteUsagePane, ShowingAsksNothingAndEachPressAsksOnce)
{
    UITest::FakeUIContext context;
    connect(context);
    RemoteUsagePane pane(context);
    pane.show();
    // The whole record has to be empty, not just the usage calls, so showing the pane may not
    // start a request of any kind.
    EXPECT_TRUE(context.actions->recorded().empty());
    EXPECT_TRUE(pane.note()->isVisible());
    pane.refreshButton()->click();
    // The first request is still open at this point. The pane neither merges the two presses nor
    // disables the button while it waits, so the count is 2.
    pane.refreshButton()->click();
    EXPECT_EQ(count(context, "refresh usage"), 2);
    EXPECT_TRUE(pane.refreshButton()->isEnabled());
    context.mirror.apply({ModelField::Usage}, [](ModelState& state) {
        AmbrelProtocol::PlanUsage plan;
        plan.agentId = "claude";
        state.usage.plans = {plan};
    });
    EXPECT_FALSE(pane.note()->isVisible());
}

// Follows one session from the first screen to its chat and then takes the pairing away. At each
// stage the toolbar's sheets must open on the project that belongs to what is on screen: the
// chosen one before, the session's own after.
TEST(RemoteWorkspaceView, ShowsTheNewSessionUntilTheCreatedSessionIsListedAndOpensSheetsWithItsProject)
{
    UITest::FakeUIContext context;
    connect(context);
    RemoteWorkspaceView workspace(context);
    workspace.resize(1400, 900);
    workspace.show();
    EXPECT_EQ(workspace.title(), QString::fromUtf8("Ambrel \u00B7 Studio"));
    EXPECT_EQ(count(context, "refresh proxy status"), 1);
    RemoteNewSessionView* screen = workspace.newSession();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(workspace.detail(), screen);
    // Before the session exists the sheet opens on the project chosen for it.
    screen->chooseProject("demo");
    workspace.action(QStringLiteral("Files"))->trigger();
    ASSERT_NE(workspace.featureSheet(), nullptr);
    EXPECT_EQ(workspace.featureSheet()->projectID(), "demo");
    workspace.featureSheet()->reject();
    // Runs the event loop briefly so that the closed sheet is finished with before another one is
    // opened.
    QTest::qWait(1);

    workspace.sessionCreated("s-1");
    EXPECT_EQ(workspace.detail(), screen) << "kept until the Proxy lists the session";
    // The id matches the one passed to `sessionCreated`, which is what lets the workspace swap the
    // first screen for the chat. The summary also brings the project that the next sheet has to
    // use.
    context.mirror.apply({ModelField::Summaries}, [](ModelState& state) {
        AmbrelProtocol::SessionSummary summary;
        summary.id = "s-1";
        summary.projectId = "p-9";
        state.summaries = {summary};
    });
    auto* chat = qobject_cast<ChatScreenView*>(workspace.detail());
    ASSERT_NE(chat, nullptr) << "the listed session's chat";
    EXPECT_EQ(chat->sessionId(), "s-1");

    workspace.action(QStringLiteral("Usage"))->trigger();
    ASSERT_NE(workspace.featureSheet(), nullptr);
    EXPECT_EQ(workspace.featureSheet()->selected(), RemoteFeature::Usage);
    // "demo" was chosen on the first screen, but the listed session reports "p-9", and the session
    // now decides.
    EXPECT_EQ(workspace.featureSheet()->projectID(), "p-9");
    workspace.featureSheet()->reject();
    QTest::qWait(1);

    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace.inspector()->isVisible());
    // The column holds the sync panel and claims at least this width. At 1400 px the window has
    // room for it beside the sidebar and the chat.
    EXPECT_GE(workspace.inspector()->minimumWidth(), 520);
    // The action is a toggle while there is room, so a second press hides the column.
    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    EXPECT_FALSE(workspace.inspector()->isVisible());
    workspace.action(QStringLiteral("Refresh Proxy"))->trigger();
    workspace.action(QStringLiteral("Refresh Proxy"))->trigger();
    // Each press asks again, even though the first refresh hasn't ended.
    EXPECT_EQ(count(context, "refresh proxy catalogue"), 2);

    // Unpaired: the connection screen takes the detail column.
    context.mirror.apply({ModelField::RemoteHost, ModelField::UpstreamProxyPairing}, [](ModelState& state) {
        state.remoteHost.reset();
        state.upstreamProxyPairing.reset();
    });
    EXPECT_EQ(workspace.title(), QString::fromUtf8("Ambrel \u00B7 Proxy Not Connected"));
    EXPECT_EQ(workspace.detail()->objectName(), "proxyConnectionView");
    EXPECT_FALSE(workspace.outageBanner()->isVisible());
}

// A joined Client that loses the relay, then only its Proxy, says which of the two is out,
// keeps the open chat readable all along, and still has it once the Proxy is back.
TEST(RemoteWorkspaceView, AnOutageNamesTheRelayOrTheProxyAndKeepsTheOpenChat)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth, ModelField::LoadingInitialData}, [](ModelState& state) {
        // The main window is given a signed-in user and finished loading before it is built, so
        // that it goes straight to the workspace the test looks for.
        state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{AmbrelClient::User{}};
        state.loadingInitialData = false;
    });
    connect(context);
    AmbrelProtocol::SessionSummary listed;
    listed.id = "s-1";
    listed.title = "Fix the build";
    context.mirror.apply({ModelField::Summaries}, [&](ModelState& state) { state.summaries = {listed}; });
    MainWindowView window(context);
    window.resize(1400, 900);
    window.show();
    auto* workspace = window.findChild<RemoteWorkspaceView*>();
    ASSERT_NE(workspace, nullptr);
    workspace->sessionCreated("s-1");
    auto* chat = qobject_cast<ChatScreenView*>(workspace->detail());
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(workspace->outageBanner()->isVisible());

    // One stage of the outage. A null `banner` means that the banner must be hidden, which is why
    // it is tested before its text is compared.
    struct Step {
        const char* name;
        AmbrelClient::ConnectionState relay;
        bool proxyAnswers;
        const char* banner;
    };
    using State = AmbrelClient::ConnectionState;
    // The steps are cumulative and their order matters: the chat must outlast three stages without
    // a Proxy before the last one brings it back. The 5 in the waiting state is the number that
    // shows as "(5s)" in the banner.
    const Step steps[] = {
        {"relay retrying", State{State::Waiting{5}}, false, "Relay \u00B7 Reconnecting (5s)"},
        {"relay gone", State{State::Disconnected{}}, false, "Relay \u00B7 Offline"},
        {"relay back, Proxy not", State{State::Connected{}}, false, "Proxy Offline"},
        {"Proxy back", State{State::Connected{}}, true, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        context.mirror.apply({ModelField::Connection, ModelField::RemoteHost, ModelField::Summaries},
            [&](ModelState& state) {
                state.connection = step.relay;
                // Host and sessions are cleared first and filled again just when the Proxy
                // answers, so each step sets the full state and inherits nothing from the one
                // before.
                state.remoteHost.reset();
                state.summaries.clear();
                if (step.proxyAnswers) {
                    state.remoteHost = proxyHost();
                    state.summaries = {listed};
                }
            });
        // Widgets handed to `deleteLater` are destroyed here. A workspace that had been swapped
        // for a new one would be gone, and the comparison below would notice it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(window.findChild<RemoteWorkspaceView*>(), workspace) << "the workspace stays";
        // The summaries are empty in three of the four steps. The open chat must not be closed
        // merely because its session is no longer listed.
        EXPECT_EQ(workspace->detail(), chat) << "the same chat, with what it holds";
        EXPECT_EQ(workspace->outageBanner()->isVisible(), step.banner != nullptr);
        if (step.banner) {
            EXPECT_EQ(UITest::child<QLabel>(*workspace, "outageTitle")->text(), QString::fromUtf8(step.banner));
        }
        // Wrapped in a `std::string` so that the characters are compared. Two `const char*` would
        // be compared by address.
        if (std::string(step.name) == "relay retrying")
            UITest::saveArtifact(UITest::grab(window), "remote-workspace-relay-outage");
    }

    // The connection screen in the features sheet names the relay as well.
    context.mirror.apply({ModelField::Connection, ModelField::RemoteHost}, [](ModelState& state) {
        state.connection.value = AmbrelClient::ConnectionState::Disconnected{};
        state.remoteHost.reset();
    });
    // Built after the outage and not shown, so the title has to be right from construction and not
    // just after a later change. It says "Offline" and not "Proxy Offline", because the relay is
    // the part that is out.
    ProxyConnectionView connection(context);
    EXPECT_EQ(UITest::child<QLabel>(connection, "statusTitle")->text(), "Offline");
}

TEST(RemoteWorkspaceView, TheMainWindowShowsOneToolbarThatKeepsItsOwnItems)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth, ModelField::LoadingInitialData}, [](ModelState& state) {
        state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{AmbrelClient::User{}};
        state.loadingInitialData = false;
    });
    connect(context, false);
    // A pending pairing with no host record keeps the window on the connection screen, which is
    // the starting point for the toolbar check.
    context.mirror.apply({ModelField::UpstreamProxyPairing},
        [](ModelState& state) { state.upstreamProxyPairing->status = PairingStatus::Pending; });
    AppMenus menus(context.windows, [] {});
    MainWindowFrame window(menus);
    auto* view = new MainWindowView(context);
    window.setContent(view);
    window.resize(1400, 900);
    window.show();
    // Collects the names of the bars that can be seen. `findChildren` also returns hidden ones, so
    // they are filtered out, and comparing whole lists proves that there is one bar and no second
    // beside it.
    auto shownBars = [&] {
        QStringList names;
        for (QToolBar* bar : window.findChildren<QToolBar*>())
            if (bar->isVisible())
                names << bar->objectName();
        return names;
    };
    EXPECT_EQ(shownBars(), QStringList{"mainToolbar"}) << "the connection screen has none of its own";

    // The active status and the host record come in a single change, so the window goes from the
    // connection screen to the workspace in one step.
    context.mirror.apply({ModelField::RemoteHost, ModelField::UpstreamProxyPairing}, [](ModelState& state) {
        state.upstreamProxyPairing->status = PairingStatus::Active;
        state.remoteHost = proxyHost();
    });
    ASSERT_EQ(shownBars(), QStringList{"remoteToolbar"});
    auto* bar = UITest::child<QToolBar>(window, "remoteToolbar");
    // In the menu bar's row, as the local tools are: no strip of its own under it.
    EXPECT_EQ(bar->parentWidget(), window.menuWidget());
    QStringList shown;
    for (QAction* action : bar->actions())
        if (action->isVisible() && !action->text().isEmpty())
            shown << action->text();
    // Separators and other items without a text are skipped. "Usage" isn't in the list, although
    // the workspace has an action of that name.
    EXPECT_EQ(shown, (QStringList{"Web Preview", "Files", "Folder Sync", "Desktop", "Refresh Proxy", "Settings"}));
    // This button is found by its accessible name, because it has no labelled action among the
    // bar's own.
    QToolButton* more = nullptr;
    for (auto* button : bar->findChildren<QToolButton*>())
        if (button->accessibleName() == "More Actions")
            more = button;
    ASSERT_NE(more, nullptr);
    for (QAction* action : bar->actions())
        if (action->text() == "Settings")
            action->trigger();
    // The whole list is compared, so the action must open the settings once and ask for no other
    // window.
    EXPECT_EQ(context.windows.calls, std::vector<std::string>{"settings"});
    QCoreApplication::processEvents(); // The layout closes the hidden bar's gap.
    UITest::saveArtifact(UITest::grab(window), "main-window-remote-workspace");
    auto* workspace = view->findChild<RemoteWorkspaceView*>();
    ASSERT_NE(workspace, nullptr);
    // Mapped into the main view, the splitter starts at the very top. Any strip left between the
    // menu row and the workspace would push its y above 0.
    EXPECT_EQ(workspace->splitter()->mapTo(view, QPoint()).y(), 0);

    context.mirror.apply({ModelField::RemoteHost, ModelField::UpstreamProxyPairing}, [](ModelState& state) {
        state.remoteHost.reset();
        state.upstreamProxyPairing.reset();
    });
    // The workspace and its toolbar may be waiting for deferred deletion. Carrying it out first
    // makes the list below show what is left for good.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shownBars(), QStringList{"mainToolbar"});
}

// At 920 px the workspace keeps the chat's header buttons whole and the folder-sync column
// inside the window.
TEST(RemoteWorkspaceView, At920PixelsTheChatHeaderAndFolderSyncFitTheWindow)
{
    UITest::FakeUIContext context;
    connect(context);
    AmbrelProtocol::SessionSummary listed;
    listed.id = "s-1";
    listed.projectId = "demo";
    listed.projectName = "demo";
    listed.agentName = "Claude Code";
    // A long title on purpose: it competes with the header's buttons for the width, and the title
    // is the one that has to give way.
    listed.title = "Make the build reproducible on every architecture the project ships for";
    context.mirror.apply({ModelField::Summaries}, [&](ModelState& state) { state.summaries = {listed}; });
    RemoteWorkspaceView workspace(context);
    // As the frame holds it: no smaller, whatever the content asks for.
    workspace.setMinimumSize(MainWindowFrame::smallestSize);
    workspace.resize(920, 700);
    workspace.show();
    QCoreApplication::processEvents();
    // The new session scrolls, yet holds the chat's width against the column.
    ASSERT_NE(workspace.newSession(), nullptr);
    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    // At 920 px the column doesn't fit beside the new session, so the same action opens the sheet
    // instead. The next block checks the same rule with a chat open.
    EXPECT_FALSE(workspace.inspector()->isVisible());
    ASSERT_NE(workspace.folderSyncSheet(), nullptr);
    workspace.folderSyncSheet()->reject();
    // Destroys the closed sheet now, so that the sheet found later is the one opened from the
    // chat.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    workspace.sessionCreated("s-1");
    QCoreApplication::processEvents();
    auto* chat = qobject_cast<ChatScreenView*>(workspace.detail());
    ASSERT_NE(chat, nullptr);
    // A button counts as whole when it is at least as wide as its size hint, or when it was hidden
    // outright. Being squeezed to a cut-off label is the case that fails.
    auto fitsWhole = [](QToolButton* button) {
        return button->isHidden() || button->width() >= button->sizeHint().width();
    };
    for (auto* button : chat->findChildren<QToolButton*>()) {
        // The chat has other tool buttons too. Those placed directly in the header's control strip
        // are the ones held to the rule.
        if (button->parentWidget()->objectName() == "chatHeaderControls") {
            EXPECT_TRUE(fitsWhole(button)) << button->accessibleName().toStdString();
        }
    }
    UITest::saveArtifact(UITest::grab(workspace), "remote-workspace-920");

    // No room for the column beside the sidebar and the chat: the sheet opens instead.
    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace.inspector()->isVisible());
    // If the content asked for more than 920 px, a window of this size would have to cut it off or
    // grow. The sheet below has the same limit.
    EXPECT_LE(workspace.minimumSizeHint().width(), 920);
    ASSERT_NE(workspace.folderSyncSheet(), nullptr);
    EXPECT_LE(workspace.folderSyncSheet()->width(), 920);
    // The sheet's panel starts on the project of the open session, which the summary above gives
    // as "demo".
    EXPECT_EQ(workspace.folderSyncSheet()->panel()->panelState().preferredProjectID, std::optional<std::string>("demo"));
    UITest::saveArtifact(UITest::grab(*workspace.folderSyncSheet()), "remote-workspace-920-folder-sync");
    workspace.folderSyncSheet()->reject();

    // A wide window has room for the column.
    workspace.resize(1600, 900);
    QCoreApplication::processEvents();
    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace.inspector()->isVisible());
    // `right()` is the left edge plus the width minus one, so a column that ends flush at 1600 px
    // gives 1599 when measured from the window's left edge.
    EXPECT_LE(workspace.inspector()->geometry().right(), workspace.width());

    // Narrowed again, the window has no room left for it.
    workspace.resize(920, 700);
    QCoreApplication::processEvents();
    // Narrowing the window closes the column by itself, with no press in between.
    EXPECT_FALSE(workspace.inspector()->isVisible());
    // The press must not be spent on switching off a column that the window has already hidden. It
    // opens the sheet right away, as it did at this width before.
    workspace.action(QStringLiteral("Folder Sync"))->trigger();
    EXPECT_FALSE(workspace.inspector()->isVisible());
    ASSERT_NE(workspace.folderSyncSheet(), nullptr);
    workspace.folderSyncSheet()->reject();
}

} // namespace WorkspaceViewsTests
