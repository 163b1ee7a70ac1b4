/*
 * Feeds session outputs (operations, changes, decisions and finished turns) to the model's
 * consumer and checks where each one ends up: at devices behind the relay, in the local timeline
 * mirror, in the session list, in a usage refresh or in a sleep assertion. The tests push straight
 * into the session manager's outbox, while the consumer runs on the main strand and takes the
 * outputs out in order. Where the usage refresh matters, a manual clock holds it back until the
 * test advances the time. Each test ends the consumer before it shuts the sessions down.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Schedule/UsageService.hpp"
#include "Ambrel/Sessions/SessionOutput.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AppModelTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "ModelRelayRig.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace AppModelSessionOutputsTests {

using namespace ModelHarness;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::AlertContent;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::ProxyNotification;
using AmbrelProtocol::PushHint;
using AmbrelProtocol::TimelineOp;
using Ambrel::Sessions::SessionOutput;
using ModelRelayRig::Rig;
using RoutingHarness::clientA;
using RoutingHarness::phone;

namespace {

// How long the refresh after a finished turn is expected to wait. The tests look for a wait of
// this length on the manual clock and then advance by the same amount.
constexpr std::chrono::seconds usageDelay{3};

// Counts the usage refreshes; reports no plans.
class CountingUsage : public Ambrel::Schedule::UsageService {
public:
    // Counts the call when the coroutine runs, not when it is made, and answers with an empty
    // list.
    asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> reports(std::vector<Agent>, bool) override
    {
        ++calls;
        co_return std::vector<AmbrelProtocol::PlanUsage>{};
    }
    // Atomic, because the model's call and the test's reading may happen on different threads.
    std::atomic<int> calls = 0;
};

// The consumer on the model's main strand, as the start-up runs it, until the stream closes.
class RunningConsumer {
public:
    // Takes the outbox before spawning, so outputs can be pushed as soon as the constructor
    // returns. The model is dereferenced only here and is not kept by this object, which lets a
    // test drop it later.
    explicit RunningConsumer(ModelFixture& fixture)
        : outputs_(fixture.harness.sessions->outputs())
    {
        // The completion handler holds its own reference to the flag, so it can still store the
        // result if this object is gone by then. An empty exception pointer means a normal end.
        asio::co_spawn(fixture.harness.main, Ambrel::App::AppModelTestAccess::consumeSessionOutputs(*fixture.model),
            [ended = ended_](std::exception_ptr failure) { ended->store(failure ? failed : finished); });
    }

    // The overloads wrap one alternative each and put it in the outbox directly. No session is
    // involved, so a test may name one that is not loaded.
    void push(SessionOutput::Ops ops) { outputs_->push(SessionOutput{std::move(ops)}); }
    void push(SessionOutput::Changed changed) { outputs_->push(SessionOutput{std::move(changed)}); }
    void push(SessionOutput::Decision decision) { outputs_->push(SessionOutput{std::move(decision)}); }
    void push(SessionOutput::Finished finished) { outputs_->push(SessionOutput{std::move(finished)}); }

    // Returns once the consumer has ended; true when it ended without a failure.
    asio::awaitable<bool> ended()
    {
        // Polls the flag that the completion handler sets; any value other than `running` means
        // the consumer is over.
        co_await TestSupport::until([this] { return ended_->load() != running; });
        co_return ended_->load() == finished;
    }
    // Closes the stream, then ended().
    asio::awaitable<bool> stop()
    {
        // The stream has to be closed first: a consumer waiting on an open one would not end, and
        // `ended()` would keep polling.
        outputs_->close();
        co_return co_await ended();
    }

private:
    // Three states instead of a bool, since a consumer that threw must not pass for one that ended
    // normally.
    static constexpr int running = 0;
    static constexpr int finished = 1;
    static constexpr int failed = 2;
    // Shared with the session manager, so it is the very outbox that the consumer reads.
    std::shared_ptr<Ambrel::Sessions::SessionOutbox> outputs_;
    std::shared_ptr<std::atomic<int>> ended_ = std::make_shared<std::atomic<int>>(running);
};

// What the chat screen's mirror received: "<session> <number of operations>".
class TimelineMirror {
public:
    void install(AppModel& model)
    {
        // The handler keeps a bare pointer to this mirror, so the mirror must live for as long as
        // the handler can be called. The tests see to that by ending the consumer before the
        // mirror goes out of scope.
        model.setLocalTimelineHandler([this](std::string sessionId, std::vector<TimelineOp> ops) {
            std::lock_guard lock(mutex_);
            // Two operations for session `s-1` are recorded as `s-1 2`.
            calls_.push_back(sessionId + " " + std::to_string(ops.size()));
        });
    }
    std::vector<std::string> calls() const
    {
        // The list is copied under the lock, so the caller can compare it while the handler adds
        // further entries.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Hands out a descriptor for each assertion, counting them.
class CountingInhibitor : public Platform::Desktop::SleepInhibitor {
public:
    Platform::UniqueFd preventIdleSleep(const std::string&, const std::string&) override
    {
        ++calls;
        // A real descriptor gives the caller something to own and close, as with a true assertion,
        // but opening `/dev/null` does not affect the computer's sleep.
        return Platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    std::atomic<int> calls = 0;
};

// Two consecutive appends to one item, `Hel` and `lo`. Their number is the 2 in the mirror's `s-1
// 2`.
std::vector<TimelineOp> someOps()
{
    return {TimelineOp{TimelineOp::AppendText{"item-1", 3, "Hel"}}, TimelineOp{TimelineOp::AppendText{"item-1", 4, "lo"}}};
}

// The fourth field, `q-7`, comes back as the identifier in the notification that is expected for
// the question.
AlertContent questionAlert()
{
    return AlertContent{"Question", "Which branch?", "s-1", "q-7", std::nullopt, std::nullopt};
}

// With the fourth field empty there is no such identifier to use, and the expected notification
// carries `done-s-1`, made from the session's id.
AlertContent doneAlert()
{
    return AlertContent{"Done", "The tests pass.", "s-1", std::nullopt, std::nullopt, std::nullopt};
}

// The four outputs of one session, in case order.
void pushEveryKind(RunningConsumer& consumer, const std::string& sessionId)
{
    consumer.push(SessionOutput::Ops{sessionId, "p", someOps()});
    consumer.push(SessionOutput::Changed{sessionId});
    consumer.push(SessionOutput::Decision{sessionId, "p", questionAlert(), PushHint::Category::Question});
    // Keep this one last: its usage refresh serves as the sign that the three before it have been
    // handled. The alert names `s-1` even when the outputs are for another session.
    consumer.push(SessionOutput::Finished{sessionId, "p", doneAlert()});
}

// How the relay was asked to keep each envelope to the Client Mac: "stored <ttl>", or "plain"
// when neither is set.
std::vector<std::string> deliveriesToClient(const Rig& rig)
{
    std::vector<std::string> deliveries;
    for (const auto& frame : rig.net.relay->relayed()) {
        // The relay carries frames for other recipients as well, and these are left out so that
        // the positions match what the client received.
        if (frame.header.to != clientA)
            continue;
        // A frame with `store` missing or false and no `ttl` is plain. A stored frame with a `ttl`
        // of 86400 reads `stored 86400`, and one without a `ttl` reads `stored 0`.
        const bool plain = !frame.header.store.value_or(false) && !frame.header.ttl;
        deliveries.push_back(plain ? "plain" : "stored " + std::to_string(frame.header.ttl.value_or(0)));
    }
    return deliveries;
}

// One event as an origin behind the Client Mac received it.
struct Arrival {
    std::string kind;
    // The text that `deliveriesToClient` gives for the frame that carried this event, or `unknown`
    // if there is no frame for it.
    std::string delivery;
    // Taken from the wrapper around the event and not from the event itself; empty when the device
    // is to be shown nothing.
    std::optional<ProxyNotification> notification;
    HostEvent event;
};

// Each origin's events, markers left out, in the order it received them: devices are served
// side by side, so only the order of one device's events is kept.
std::map<std::string, std::vector<Arrival>> arrivalsByOrigin(const Rig& rig)
{
    // Two lists are matched by position: the nth proxied event the client received belongs to the
    // nth frame relayed to it.
    const auto deliveries = deliveriesToClient(rig);
    std::map<std::string, std::vector<Arrival>> arrivals;
    std::size_t index = 0;
    for (const auto& item : rig.atClient->received()) {
        // Null for items without an event and for events that are not proxied; these do not
        // advance the index.
        const auto* wrapped = item.event ? std::get_if<HostEvent::ProxyEvent>(&item.event->value) : nullptr;
        if (!wrapped)
            continue;
        const std::string delivery = index < deliveries.size() ? deliveries[index] : "unknown";
        // Advances before markers are dropped, because a marker took up a frame too. Counting
        // later would give the events after it the wrong delivery.
        ++index;
        auto inner = AmbrelProtocol::wireDecode<HostEvent>(wrapped->payload);
        if (Rig::isMarker(inner))
            continue;
        // Initialisers in braces are evaluated from left to right, so `kindOf` reads the event
        // before the last field moves it away.
        arrivals[wrapped->origin].push_back(Arrival{Rig::kindOf(inner), delivery, wrapped->notification, std::move(inner)});
    }
    return arrivals;
}

std::vector<std::string> kindsAndDeliveries(const std::vector<Arrival>& arrivals)
{
    std::vector<std::string> lines;
    for (const auto& arrival : arrivals)
        lines.push_back(arrival.kind + " " + arrival.delivery);
    return lines;
}

// Runs a plain function on the main strand and hands back its result, so that the model's state is
// not read while the consumer is changing it there.
template <typename Read>
asio::awaitable<std::invoke_result_t<Read>> readOnMain(ModelFixture& fixture, Read read)
{
    // The function is passed as a parameter and therefore lives in the coroutine's own frame until
    // it has been called.
    auto reading = [](Read held) -> asio::awaitable<std::invoke_result_t<Read>> { co_return held(); };
    co_return co_await fixture.onMain(reading(std::move(read)));
}

// Gives the id and the access level of each listed session, such as `s-1 full`. The tests call it
// through `readOnMain`.
std::vector<std::string> listedIds(const AppModel& model)
{
    std::vector<std::string> ids;
    for (const auto& summary : model.summaries().get())
        ids.push_back(summary.id + " " + AmbrelProtocol::toWire(summary.access));
    return ids;
}

} // namespace

// Pushes one output of each kind for a session that two devices may see with different rights, one
// online and one offline. Comparing what each receives shows how access and delivery decide
// together.
TEST(AppModelSessionOutputs, EachOutputReachesTheOriginsItsAccessAndDeliveryAllow)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // Behind gateway G: the phone may view, online; the second phone may interact, offline.
        const std::string viewer = AmbrelProtocol::ProxyPrincipal::id(clientA, phone);
        // Both devices sit behind the same client, so the policies are keyed by the client and the
        // device together; the client's id alone could not tell them apart.
        const std::string interactor = AmbrelProtocol::ProxyPrincipal::id(clientA, ModelRelayRig::secondPhone);
        Ambrel::Host::HostConfig config;
        config.policies[viewer].defaultAccess = AccessLevel::View;
        config.policies[interactor].defaultAccess = AccessLevel::Interact;
        // With a manual clock the usage refresh stays pending until the end of the test, where the
        // time is advanced for it.
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, config, {},
            [&](Ambrel::App::AppModelServices& services) { services.waitClock = clock; });
        AppModel& model = *fixture.model;
        Rig rig(executor);
        co_await rig.startWithOrigins(fixture);
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "s-1", 10, std::string(clientA));
        TimelineMirror mirror;
        mirror.install(model);
        RunningConsumer consumer(fixture);

        pushEveryKind(consumer, "s-1");
        // Five events are expected: three for the viewer (operations, change, finished turn) and
        // two for the interactor (question, finished turn). Settling afterwards gives a surplus
        // event the chance to show up.
        co_await TestSupport::until([&] { return rig.proxiedEvents().size() >= 5; });
        co_await rig.settle(model);

        const auto arrivals = arrivalsByOrigin(rig);
        // Checked before `at()` is used, so a device that got nothing is reported in plain words.
        if (arrivals.size() != 2)
            throw std::runtime_error("An origin received nothing");
        const auto& atViewer = arrivals.at(phone);
        const auto& atInteractor = arrivals.at(ModelRelayRig::secondPhone);
        // ops and changed: the online viewer only; a question: those who may interact, offline
        // or not; finished: every viewer, offline or not.
        EXPECT_EQ(kindsAndDeliveries(atViewer),
            (std::vector<std::string>{"timeline plain", "sessionChanged plain", "sessionChanged stored 86400"}));
        // The question arrives as an ordinary `sessionChanged`; the question's own text is found
        // only in the notification beside it.
        EXPECT_EQ(kindsAndDeliveries(atInteractor),
            (std::vector<std::string>{"sessionChanged stored 86400", "sessionChanged stored 86400"}));
        if (atViewer.size() != 3 || atInteractor.size() != 2)
            throw std::runtime_error("Events are missing");
        // Both devices must get this same notification, whatever their access.
        const ProxyNotification done{PushHint::Category::Done, doneAlert(), std::string("done-s-1"), std::string("s-1")};
        // Operations and plain changes carry no notification, so a device that is already watching
        // is not alerted by them.
        EXPECT_EQ(atViewer[0].notification, std::nullopt);
        EXPECT_EQ(atViewer[1].notification, std::nullopt);
        EXPECT_EQ(atViewer[2].notification, done);
        EXPECT_EQ(atInteractor[0].notification,
            (ProxyNotification{PushHint::Category::Question, questionAlert(), std::string("q-7"), std::string("s-1")}));
        EXPECT_EQ(atInteractor[1].notification, done);

        // The finished turn's two summaries differ in the access of each device only.
        auto forViewer = std::get<HostEvent::SessionChanged>(atViewer[2].event.value).session;
        auto forInteractor = std::get<HostEvent::SessionChanged>(atInteractor[1].event.value).session;
        EXPECT_EQ(forViewer.access, AccessLevel::View);
        EXPECT_EQ(forInteractor.access, AccessLevel::Interact);
        // Makes the one permitted difference equal, so that comparing the whole summaries shows
        // that every other field agrees.
        forViewer.access = forInteractor.access;
        EXPECT_EQ(forViewer, forInteractor);
        // `std::get` throws if the event is of another kind, which fails the test instead of
        // comparing the wrong thing.
        const auto timeline = std::get<HostEvent::Timeline>(atViewer[0].event.value);
        EXPECT_EQ(timeline, (HostEvent::Timeline{"s-1", someOps()}));

        // This computer's own windows: the mirror and the full summary in the list.
        EXPECT_TRUE(co_await consumer.stop());
        // Four outputs were pushed, but the mirror is called once: it receives operations only.
        EXPECT_EQ(mirror.calls(), std::vector<std::string>{"s-1 2"});
        const auto listed = co_await readOnMain(fixture, [&] { return listedIds(model); });
        // The local list shows full access, although the two devices got the same session with
        // `view` and `interact`.
        EXPECT_EQ(listed, std::vector<std::string>{"s-1 full"});
        // The finished turn's usage refresh.
        co_await clock->advanceWhenPending(usageDelay);
        co_await rig.stop();
        co_await fixture.shutDownSessions();
    });
}

// Each row takes away one condition for publishing: the session is not loaded, nobody is signed
// in, or the session belongs to someone else. Nothing may be sent, listed or mirrored, yet the
// finished turn must still lead to one usage refresh.
TEST(AppModelSessionOutputs, AnUnpublishableSessionGivesNothingButTheUsageRefreshAfterATurn)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::string owner;
        std::string outputsFor;
    };
    // In the first row `s-1` is loaded and allowed but the outputs name `s-9`. The other two rows
    // use `s-1` itself and change who is signed in or who owns it.
    const Case cases[] = {
        {"a session that is not loaded", true, sessionOwner, "s-9"},
        {"nobody signed in", false, sessionOwner, "s-1"},
        {"another user's session", true, "user-2", "s-1"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::TemporaryFolder folder;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Ambrel::Host::HostConfig config;
            // Full access rules out missing rights as the reason for the silence.
            config.policies[clientA].defaultAccess = AccessLevel::Full;
            const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
            const auto usage = std::make_shared<CountingUsage>();
            ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, config, {},
                [&](Ambrel::App::AppModelServices& services) {
                    services.waitClock = clock;
                    services.usageReports = usage;
                });
            AppModel& model = *fixture.model;
            Rig rig(executor);
            co_await fixture.onMain(rig.start(model));
            co_await fixture.admitOrigin(RoutingHarness::clientMac(clientA), phone);
            if (row.signedIn)
                co_await signIn(fixture);
            co_await enterOwnedSession(fixture, "s-1", 10, std::string(clientA), row.owner);
            TimelineMirror mirror;
            mirror.install(model);
            RunningConsumer consumer(fixture);

            pushEveryKind(consumer, row.outputsFor);
            // The finished turn, last, still asks for usage: every output before it has passed.
            co_await clock->untilPending(usageDelay);
            co_await rig.settle(model);
            EXPECT_TRUE(rig.proxiedEvents().empty());
            const auto listed = co_await readOnMain(fixture, [&] { return listedIds(model); });
            EXPECT_TRUE(listed.empty());
            EXPECT_TRUE(mirror.calls().empty());
            // The refresh is waiting at this point but has not run. Only advancing the clock by
            // the whole delay lets it call the service.
            EXPECT_EQ(usage->calls.load(), 0);
            clock->advance(usageDelay);
            co_await TestSupport::until([&] { return usage->calls.load() == 1; });

            EXPECT_TRUE(co_await consumer.stop());
            co_await rig.stop();
            co_await fixture.shutDownSessions();
        });
    }
}

// While a session with a running turn is loaded but not yet listed, outputs for an unknown session
// must not cause it to be listed or the computer to be kept awake. The running session's own
// change then does both.
TEST(AppModelSessionOutputs, AChangeWithoutAProjectEntryTouchesNeitherTheListNorTheAssertion)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // The turn runs until the test lets it end.
        const auto release = std::make_shared<std::atomic<bool>>(false);
        const auto clock = std::make_shared<TestSupport::ManualWaitClock>();
        const auto inhibitor = std::make_shared<CountingInhibitor>();
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt, {},
            [release](Ambrel::Sessions::SessionServices& services) {
                // Replaces the real turn, so no agent is needed. The turn stays open by polling
                // the flag, which is shared because both the hook and the test hold on to it.
                services.runTurn = [release](Ambrel::Sessions::AgentSession&, std::string,
                                       AmbrelProtocol::PromptInput) -> asio::awaitable<void> {
                    while (!release->load())
                        co_await TestSupport::pauseFor(std::chrono::milliseconds(1));
                };
            },
            [&](Ambrel::App::AppModelServices& services) {
                services.waitClock = clock;
                services.sleepInhibitor = inhibitor;
            });
        AppModel& model = *fixture.model;
        co_await signIn(fixture);
        const auto session = co_await enterOwnedSession(fixture, "s-1", 10);
        auto isRunning = [](std::shared_ptr<Ambrel::Sessions::AgentSession> held) -> asio::awaitable<bool> {
            co_return held->isTurnRunning();
        };
        // Starts the turn and returns without waiting for it to finish, which it could not do
        // before the flag is set.
        auto startTurn = [](std::shared_ptr<Ambrel::Sessions::AgentSession> held) -> asio::awaitable<void> {
            AmbrelProtocol::PromptInput input;
            input.text = "Work";
            held->startTurn(std::move(input), false);
            co_return;
        };
        co_await Platform::onStrand(session->strand(), startTurn(session));
        // The session must be seen running before the outputs are pushed; otherwise the missing
        // assertion would prove nothing.
        while (!co_await Platform::onStrand(session->strand(), isRunning(session)))
            co_await TestSupport::pauseFor(std::chrono::milliseconds(1));
        // What the turn's start said is left out: the outputs below are the only ones.
        while (fixture.harness.sessions->outputs()->tryPop()) {
        }
        // Created only after the outbox has been emptied. A consumer running earlier could have
        // taken the turn's own outputs, listing `s-1` before the check for an empty list.
        RunningConsumer consumer(fixture);

        // The registry knows no project for a session it has not loaded.
        consumer.push(SessionOutput::Changed{"s-9"});
        // Besides being a second output for an unknown session, this one starts the usage wait,
        // and that wait tells the test that both have been handled.
        consumer.push(SessionOutput::Finished{"s-9", "p", doneAlert()});
        co_await clock->untilPending(usageDelay);
        // A turn is running in `s-1` at this moment, so the assertion is absent because the
        // outputs did not ask for it, not for lack of work.
        EXPECT_FALSE(co_await readOnMain(fixture, [&] { return model.holdsSleepAssertion(); }));
        EXPECT_TRUE((co_await readOnMain(fixture, [&] { return listedIds(model); })).empty());
        clock->advance(usageDelay);

        // The running session's change lists it and keeps the computer awake.
        consumer.push(SessionOutput::Changed{"s-1"});
        // The first descriptor handed out shows that the change has been acted on; after that the
        // model's own view is checked.
        co_await TestSupport::until([&] { return inhibitor->calls.load() == 1; });
        EXPECT_TRUE(co_await readOnMain(fixture, [&] { return model.holdsSleepAssertion(); }));
        const auto listed = co_await readOnMain(fixture, [&] { return listedIds(model); });
        EXPECT_EQ(listed, std::vector<std::string>{"s-1 full"});

        // The consumer ends while the turn is still running, so whatever the turn's end puts in
        // the outbox is not handled here.
        EXPECT_TRUE(co_await consumer.stop());
        release->store(true);
        // Waits for the released turn to end, so that it is not still running when the sessions
        // are shut down.
        while (co_await Platform::onStrand(session->strand(), isRunning(session)))
            co_await TestSupport::pauseFor(std::chrono::milliseconds(1));
        co_await fixture.shutDownSessions();
    });
}

// Each output is judged by whom the session belongs to when it is handled: the outputs after a
// marker that must be published show that the ones before it were handled and dropped.
TEST(AppModelSessionOutputs, FollowsTheSignedInUserAndTheLoadedSessionsAsTheyChange)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        const auto manager = fixture.harness.sessions;
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "s-1", 10);
        // Owned by another user from the start, so it becomes publishable simply by signing in as
        // `user-2`.
        co_await enterOwnedSession(fixture, "s-3", 10, std::nullopt, "user-2");
        TimelineMirror mirror;
        mirror.install(*fixture.model);
        RunningConsumer consumer(fixture);
        consumer.push(SessionOutput::Ops{"s-1", "p", someOps()});
        co_await TestSupport::until([&] { return mirror.calls().size() == 1; });
        EXPECT_EQ(mirror.calls(), std::vector<std::string>{"s-1 2"});

        // Signing in as another user swaps the roles without touching the consumer: `s-1` is now
        // foreign and `s-3` is the user's own.
        co_await signIn(fixture, "user-2");
        consumer.push(SessionOutput::Ops{"s-1", "p", someOps()});
        consumer.push(SessionOutput::Ops{"s-3", "p", someOps()});
        co_await TestSupport::until([&] { return mirror.calls().size() == 2; });
        // The second operation for `s-1` was queued ahead of the one for `s-3`, so had it been let
        // through, a second `s-1 2` would stand before `s-3 2`.
        EXPECT_EQ(mirror.calls(), (std::vector<std::string>{"s-1 2", "s-3 2"}));

        co_await signIn(fixture);
        // Back with the first user, `s-1` has the right owner again. Unloading it leaves the
        // missing session as the reason for dropping its output.
        co_await Platform::onStrand(manager->strand(), manager->unloadSession("s-1"));
        co_await enterOwnedSession(fixture, "s-2", 10);
        // Of these three, the first names an unloaded session and the second another user's; only
        // `s-2` may reach the mirror, bringing its list to three entries.
        consumer.push(SessionOutput::Ops{"s-1", "p", someOps()});
        consumer.push(SessionOutput::Ops{"s-3", "p", someOps()});
        consumer.push(SessionOutput::Ops{"s-2", "p", someOps()});
        co_await TestSupport::until([&] { return mirror.calls().size() >= 3; });
        EXPECT_EQ(mirror.calls(), (std::vector<std::string>{"s-1 2", "s-3 2", "s-2 2"}));

        EXPECT_TRUE(co_await consumer.stop());
        co_await fixture.shutDownSessions();
    });
}

// A consumer that is waiting must not own the model, or the model would live for as long as the
// stream stays open.
TEST(AppModelSessionOutputs, WaitingForTheNextOutputKeepsNoModelAlive)
{
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        co_await signIn(fixture);
        co_await enterOwnedSession(fixture, "s-1", 10);
        TimelineMirror mirror;
        mirror.install(*fixture.model);
        RunningConsumer consumer(fixture);
        consumer.push(SessionOutput::Ops{"s-1", "p", someOps()});
        // One output is handled first, so the consumer has used the model and gone on towards
        // waiting for the next before the model is dropped.
        co_await TestSupport::until([&] { return mirror.calls().size() == 1; });

        const std::weak_ptr<AppModel> weak = fixture.model;
        fixture.model.reset();
        // Polled rather than checked at once, because the consumer may still hold the model for a
        // moment while it finishes the first output.
        co_await TestSupport::until([&] { return weak.expired(); });
        // The next output finds the model gone and ends the consumer.
        consumer.push(SessionOutput::Ops{"s-1", "p", someOps()});
        // Uses `ended()` and not `stop()`: the stream is still open, so the consumer must have
        // ended because the model is gone, and without an exception.
        EXPECT_TRUE(co_await consumer.ended());
        // The second output was taken from the stream but not shown, so the mirror still has its
        // one entry.
        EXPECT_EQ(mirror.calls().size(), 1u);
        co_await fixture.shutDownSessions();
    });
}

} // namespace AppModelSessionOutputsTests
