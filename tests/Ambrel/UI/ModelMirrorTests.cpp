/*
 * Checks how changes to the model reach a ModelMirror through a ModelFeed, and how that flow ends.
 * A test changes the model inside rig.onMain, which has run its closure by the time it returns,
 * and then calls rig.deliver, after which the mirror's state, watches and signals can be examined.
 * Fields flow once the feed is attached, whereas a followed timeline needs no attachment and goes
 * straight to its callback. The feed is built on the rig's model and the mirror, so it is declared
 * after both and destroyed before them.
 */
#include "Ambrel/UI/Shell/ModelMirror.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/RemoteWebController.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/Sync/ProjectSynchronizerTestAccess.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/SharedOutcome.hpp"

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Ambrel::App::AppModelTestAccess;
using Ambrel::UI::ModelFeed;
using Ambrel::UI::ModelField;
using Ambrel::UI::ModelFields;
using Ambrel::UI::ModelMirror;
using Ambrel::UI::ModelState;
using Ambrel::Sync::ProjectSynchronizerTestAccess;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::TimelineOp;

namespace {

// The number sets both the id and the date, so lists for different numbers never compare equal:
// oneSummary(999) holds one entry "s999" dated 999.0. A stale or skipped change therefore shows up
// in a plain comparison.
std::vector<SessionSummary> oneSummary(int number)
{
    SessionSummary summary;
    summary.id = "s" + std::to_string(number);
    summary.updatedAt = Foundation::Date{static_cast<double>(number)};
    return {summary};
}

// The number is stored twice, as a value and as text, so append(7) carries 7 and "7". Comparing
// with append(n) checks position and content together.
TimelineOp append(int number)
{
    return TimelineOp{TimelineOp::AppendText{"item", number, std::to_string(number)}};
}

} // namespace

TEST(ModelMirror, HandsTheLastOfManyChangesOverInOneWakeAndStopsAfterDetach)
{
    UITest::ModelBridgeRig rig;
    auto mirror = std::make_unique<ModelMirror>();
    auto feed = std::make_unique<ModelFeed>(rig.fixture.model, *mirror);
    feed->attach();
    // An empty turn on the model's side followed by a delivery lets what attach() set going arrive
    // before the state is read.
    rig.onMain([] {});
    rig.deliver();
    // The values held at attachment arrive without a change.
    EXPECT_EQ(mirror->state().host, *rig.model().host().config());
    EXPECT_EQ(mirror->state().mode.role(), AmbrelProtocol::MacRole::Client);
    EXPECT_TRUE(mirror->state().loadingInitialData);
    EXPECT_TRUE(mirror->state().sync.has_value());

    QObject view;
    int summaryRuns = 0;
    int errorRuns = 0;
    // A watch runs its callback at once with the current state, so both counters stand at 1 before
    // anything changes; later expectations count from there.
    mirror->watch({ModelField::Summaries}, &view, [&](const ModelState&) { ++summaryRuns; });
    mirror->watch({ModelField::LastError}, &view, [&](const ModelState&) { ++errorRuns; });
    EXPECT_EQ(summaryRuns, 1);
    // Created after the first delivery, so the signal sent for the attachment values is not
    // counted.
    QSignalSpy changed(mirror.get(), &ModelMirror::changed);

    rig.onMain([&] {
        // A thousand changes fall into one turn with no delivery between them. The mirror may skip
        // the first 999 values but must end at the last, oneSummary(999), with one more watch run
        // (1 to 2) and one signal.
        for (int number = 0; number < 1000; ++number)
            AppModelTestAccess::summaries(rig.model()).set(oneSummary(number));
    });
    rig.deliver();
    EXPECT_EQ(mirror->state().summaries, oneSummary(999));
    EXPECT_EQ(summaryRuns, 2);
    // Still the run made at registration: a change to Summaries must not wake a watch on
    // LastError.
    EXPECT_EQ(errorRuns, 1);
    ASSERT_EQ(changed.count(), 1);
    // The signal's argument names the changed fields, so a listener can tell what to read again.
    EXPECT_EQ(changed.at(0).at(0).value<ModelFields>(), ModelFields{ModelField::Summaries});

    rig.onMain([&] { rig.model().reportError("Can't reach the server"); });
    rig.deliver();
    EXPECT_EQ(mirror->state().lastError, "Can't reach the server");
    EXPECT_EQ(summaryRuns, 2);
    EXPECT_EQ(errorRuns, 2);

    // The change below is made after detaching, so the mirror has to keep entry 999 although the
    // model moves on to 1000.
    feed->detach();
    rig.onMain([&] { AppModelTestAccess::summaries(rig.model()).set(oneSummary(1000)); });
    rig.deliver();
    EXPECT_EQ(mirror->state().summaries, oneSummary(999));

    // The observers stay in the model; with the mirror freed they reach nothing of it.
    feed.reset();
    // The feed goes before the mirror, because it was built with a reference to it.
    mirror.reset();
    // No expectation follows: the step passes when the remaining observers run and the delivery
    // ends without touching the freed feed or mirror.
    rig.onMain([&] {
        AppModelTestAccess::summaries(rig.model()).set(oneSummary(1001));
        for (const auto& observer : rig.model().pairing().pairingRequestObservers)
            observer();
    });
    rig.deliver();
}

TEST(ModelMirror, WatchesEndWithTheirReceiverAndModelNoticesBecomeSignals)
{
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    feed.attach();
    rig.onMain([] {});
    rig.deliver();

    int runs = 0;
    auto view = std::make_unique<QObject>();
    mirror.watch({ModelField::Summaries, ModelField::Pairings}, view.get(), [&](const ModelState&) { ++runs; });
    // Destroying the receiver ends its watch. The change to Summaries below would otherwise raise
    // the count from 1, the run at registration, to 2.
    view.reset();
    // apply() changes the mirror directly, without the model or the feed, so no delivery is needed
    // before the check.
    mirror.apply({ModelField::Summaries}, [](ModelState& state) { state.summaries = oneSummary(1); });
    EXPECT_EQ(runs, 1);

    QSignalSpy requested(&mirror, &ModelMirror::pairingRequested);
    QSignalSpy connected(&mirror, &ModelMirror::newDeviceConnected);
    // The observers are called by hand on the model's side, standing in for a real request and a
    // real device; the signals are counted after the delivery.
    rig.onMain([&] {
        for (const auto& observer : rig.model().pairing().pairingRequestObservers)
            observer();
        for (const auto& observer : rig.model().pairing().newDeviceObservers)
            observer("Pixel");
    });
    rig.deliver();
    EXPECT_EQ(requested.count(), 1);
    ASSERT_EQ(connected.count(), 1);
    EXPECT_EQ(connected.at(0).at(0).toString(), QStringLiteral("Pixel"));
}

TEST(ModelFeed, ForwardsTheFollowedTimelineInOrderedBatchesUntilUnfollowed)
{
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    QObject chat;
    std::vector<TimelineOp> received;
    int batches = 0;
    // The callback gets a whole batch at a time, so counting calls and collecting operations
    // separately tells batching apart from loss or reordering.
    feed.followTimeline("s1", &chat, [&](const std::vector<TimelineOp>& ops) {
        ++batches;
        received.insert(received.end(), ops.begin(), ops.end());
    });

    // 5,000 operations in calls of 50, handed over between every ten calls; another session's
    // are not forwarded.
    int sent = 0;
    // Ten rounds of ten calls with 50 operations each give 10 x 10 x 50 = 5,000, numbered 0 to
    // 4999 by the running counter.
    for (int round = 0; round < 10; ++round) {
        rig.onMain([&] {
            for (int call = 0; call < 10; ++call) {
                std::vector<TimelineOp> ops;
                for (int op = 0; op < 50; ++op)
                    ops.push_back(append(sent++));
                rig.model().localTimelineHandler()("s1", ops);
                // The stray operation carries -1, which no expected operation has, so forwarding
                // it would break both the size and the comparison below.
                rig.model().localTimelineHandler()("s2", {append(-1)});
            }
        });
        rig.deliver();
    }
    ASSERT_EQ(received.size(), 5000u);
    for (int number = 0; number < 5000; ++number)
        ASSERT_EQ(received[number], append(number));
    // The ten calls of a round, 500 operations, arrive as one batch, since the delivery comes
    // after the round and not after each call.
    EXPECT_EQ(batches, 10);

    feed.unfollowTimeline();
    // Starts as true so that the check fails unless the closure really ran and found the handler
    // empty.
    bool handlerLeft = true;
    rig.onMain([&] { handlerLeft = static_cast<bool>(rig.model().localTimelineHandler()); });
    EXPECT_FALSE(handlerLeft);
}

TEST(ModelFeed, TheReceiversEndRemovesTheTimelineHandler)
{
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    auto chat = std::make_unique<QObject>();
    int batches = 0;
    feed.followTimeline("s1", chat.get(), [&](const std::vector<TimelineOp>&) { ++batches; });
    // The operation is on its way but not delivered when the receiver is destroyed. The delivery
    // after that must drop it instead of running the callback.
    rig.onMain([&] { rig.model().localTimelineHandler()("s1", {append(1)}); });
    chat.reset();
    rig.deliver();
    EXPECT_EQ(batches, 0);
    bool handlerLeft = true;
    rig.onMain([&] { handlerLeft = static_cast<bool>(rig.model().localTimelineHandler()); });
    EXPECT_FALSE(handlerLeft);
}

TEST(ModelFeed, DerivedListsAndGroupsFollowTheFieldsTheyReadFrom)
{
    using AmbrelClient::DeviceKind;
    using AmbrelClient::PairingStatus;
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    feed.attach();
    const auto phone = RoutingHarness::makeDevice("phone-1", DeviceKind::IOS);
    rig.onMain([&] {
        // Both pairings name the same phone but differ in status. The pending one has to appear
        // among the requests and the phone once among the paired devices.
        AppModelTestAccess::pairing(rig.model()).pairings.set(
            {ModelHarness::makePairing("p1", "mac-1", phone, PairingStatus::Pending, false),
            ModelHarness::makePairing("p2", "mac-1", phone, PairingStatus::Active)});
        rig.model().host().update([](Ambrel::Host::HostConfig& config) { config.keepAwakeWhileRunning = false; });
        // Busy belongs to the synchronizer, not to the model's own fields, so this checks that the
        // sync group in the mirror follows that object too.
        ProjectSynchronizerTestAccess::busy(*rig.model().projectSynchronizer()).set(true);
    });
    rig.deliver();
    const ModelState& state = mirror.state();
    ASSERT_EQ(state.pendingPairingRequests.size(), 1u);
    EXPECT_EQ(state.pendingPairingRequests[0].id, "p1");
    ASSERT_EQ(state.pairedDevices.size(), 1u);
    EXPECT_EQ(state.pairedDevices[0].id, "phone-1");
    // Without this computer's device identifier no pairing is its own.
    EXPECT_TRUE(state.activePairings.empty());
    EXPECT_FALSE(state.host.keepAwakeWhileRunning);
    ASSERT_TRUE(state.sync.has_value());
    EXPECT_TRUE(state.sync->busy);
}

TEST(ModelFeed, RemoteSyncBusyFollowsPreparationSynchronizerAndPullBack)
{
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    feed.attach();
    rig.deliver();
    EXPECT_FALSE(mirror.state().remoteSyncBusy);
    using Ambrel::App::AppModel;
    // One change to the model and the busy state expected after it. The steps come in pairs that
    // switch a source on and off again, so a step that expects true has no other source to thank
    // for it.
    struct Step {
        const char* name;
        std::function<void(AppModel&)> change;
        bool busy;
    };
    const Step steps[] = {
        {"preparing", [](AppModel& model) { AppModelTestAccess::remoteTasks(model).preparingRemoteTask.set(true); },
            true},
        {"prepared", [](AppModel& model) { AppModelTestAccess::remoteTasks(model).preparingRemoteTask.set(false); },
            false},
        {"synchronizer busy",
            [](AppModel& model) { ProjectSynchronizerTestAccess::busy(*model.projectSynchronizer()).set(true); },
            true},
        {"synchronizer idle",
            [](AppModel& model) { ProjectSynchronizerTestAccess::busy(*model.projectSynchronizer()).set(false); },
            false},
        {"pull-back running",
            [](AppModel& model) {
                // A task that is present counts as running; its outcome is never set here. Storing
                // null in the next step is what ends it.
                AppModelTestAccess::remoteTasks(model).remoteAutoSyncTask.set(
                    std::make_shared<Platform::SharedOutcome<bool>>(model.mainStrand()));
            },
            true},
        {"pull-back ended",
            [](AppModel& model) { AppModelTestAccess::remoteTasks(model).remoteAutoSyncTask.set(nullptr); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        rig.onMain([&] { step.change(rig.model()); });
        rig.deliver();
        EXPECT_EQ(mirror.state().remoteSyncBusy, step.busy);
    }
}

namespace {

// The controller is made with a browser opener; this one ignores the request, so a test run opens
// no browser.
class IdleBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string&) override {}
};

} // namespace

TEST(ModelFeed, WebFieldsStayEmptyUntilThePaneMakesTheControllerThenFollowIt)
{
    UITest::ModelBridgeRig rig;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    feed.attach();
    rig.deliver();
    EXPECT_FALSE(mirror.state().webError);
    using Ambrel::Proxy::RemoteWebController;
    // Kept outside the closure so that a later turn can change the same controller the model
    // holds.
    std::shared_ptr<RemoteWebController> controller;
    rig.onMain([&] {
        controller = RemoteWebController::make(
            rig.model().mainStrand(), rig.model().weakRouting(), std::make_shared<IdleBrowser>());
        // Set before the model knows the controller. The feed therefore has to read the values
        // already there when the controller arrives, not just wait for later changes.
        controller->error.set("made before it was stored");
        rig.model().setRemoteWebController(controller);
    });
    rig.deliver();
    EXPECT_EQ(mirror.state().webError, "made before it was stored");

    rig.onMain([&] {
        // Changes made after the controller was stored must arrive as well, which shows that the
        // feed observes it and did not merely copy it once.
        controller->mappings.set({{3000, 49152}});
        controller->loading.set(true);
    });
    rig.deliver();
    EXPECT_EQ(mirror.state().webMappings, (std::map<std::int64_t, std::int64_t>{{3000, 49152}}));
    EXPECT_TRUE(mirror.state().webLoading);
}
