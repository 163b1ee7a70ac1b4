/*
 * Runs a publisher against a real session registry and checks what reaches three readers: this
 * computer's chat screen, a device that takes everything at once, and one whose first send hangs
 * until the test lets it go. Changes made on a session's strand go into the registry's output
 * stream, the publisher's consume loop reads them, and its ports hand them to Devices, which keeps
 * one DeviceMirror per reader. The tests poll those mirrors and compare their texts, revisions and
 * operation counts with the session itself. Each test closes the stream and waits for the loop to
 * end before it shuts the sessions down.
 */
#include "Ambrel/App/SessionOutputPublisher.hpp"

#include "AsyncTestSupport.hpp"
#include "ModelHarness.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SessionOutputPublisherTests {

using namespace ModelHarness;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;
using Ambrel::App::SessionOutputPorts;
using Ambrel::App::SessionOutputPublisher;

namespace {

// These serve both as device ids in the ports and as keys of the mirrors. They are compared with
// std::string, so by content and not by address.
constexpr const char* stalled = "stalled";
constexpr const char* live = "live";

// A device's copy of one session's timeline, kept the way a device keeps it: an operation at
// or below the revision it has seen changes nothing.
class DeviceMirror {
public:
    // Upserts replace an item's text and appends extend it, so the result matches the session only
    // if the operations arrive in revision order.
    void apply(const std::vector<TimelineOp>& ops)
    {
        for (const auto& op : ops) {
            // Counted before the revision check, so a repeated operation shows up here although it
            // leaves the texts alone. The tests rely on this to tell "not sent" from "sent and
            // ignored".
            ++operations;
            if (op.rev() <= rev)
                continue;
            rev = op.rev();
            if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&op.value)) {
                texts[upsert->item.id] = std::get<TimelineBody::Agent>(upsert->item.body.value).text;
                continue;
            }
            // Whatever is not an upsert must be an append; std::get throws on anything else. An
            // append to an unknown id starts from an empty text.
            const auto& append = std::get<TimelineOp::AppendText>(op.value);
            texts[append.itemId] += append.text;
        }
    }
    std::int64_t rev = 0;
    std::size_t operations = 0;
    std::map<std::string, std::string> texts;
};

// The devices at the far end of the publisher's sends: the stalled one waits in its first send
// until released, the live one takes each at once.
class Devices {
public:
    // The timer's expiry is the latest time there is, so it does not fire by itself: only the
    // cancel in release() ends a wait on it.
    explicit Devices(asio::any_io_executor executor)
        : gate_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max()))
    {
    }

    asio::awaitable<void> receive(HostEvent event, std::string deviceId)
    {
        if (deviceId == stalled) {
            // Counts sends that were begun, not finished. While the device is held, a count of 1
            // means the publisher has not started a second send to it.
            ++stalledSends;
            // The flag, not the end of the wait, decides whether to go on. It stays true after
            // release, so later sends to this device skip the wait.
            while (!released_.load())
                co_await gate_->async_wait(Platform::noThrow);
        }
        // Taken only after the wait, and there is no co_await below it, so the coroutine does not
        // suspend while it holds the mutex.
        std::lock_guard lock(mutex_);
        // Events of other kinds leave the mirror alone and are only counted in events_.
        if (const auto* timeline = std::get_if<HostEvent::Timeline>(&event.value))
            mirrors_[deviceId].apply(timeline->ops);
        ++events_[deviceId];
    }

    // On the executor the devices were given.
    // This computer's own chat screen.
    void showHere(const std::vector<TimelineOp>& ops)
    {
        // Shares the mutex with receive(), because the chat screen's operations and the devices'
        // sends may come from different threads.
        std::lock_guard lock(mutex_);
        mirrors_["here"].apply(ops);
    }

    void release()
    {
        // Set before the cancel: a receiver woken first would find the flag still false and wait
        // again on a timer that nothing else ends.
        released_.store(true);
        // A timer object must not be used from two threads at once, which is why the tests call
        // release() on the main strand.
        gate_->cancel();
    }

    // Returns a copy made under the lock, so the caller sees one consistent moment. A reader that
    // has received nothing yields an empty mirror at revision 0, which lets tests poll before the
    // first send.
    DeviceMirror mirror(const std::string& deviceId) const
    {
        std::lock_guard lock(mutex_);
        const auto found = mirrors_.find(deviceId);
        return found == mirrors_.end() ? DeviceMirror{} : found->second;
    }
    int events(const std::string& deviceId) const
    {
        std::lock_guard lock(mutex_);
        const auto found = events_.find(deviceId);
        return found == events_.end() ? 0 : found->second;
    }

    // Atomic because the test reads it outside the mutex while sends may be running on other
    // threads.
    std::atomic<int> stalledSends = 0;

private:
    std::shared_ptr<asio::steady_timer> gate_;
    std::atomic<bool> released_ = false;
    // Guards mirrors_ and events_; the flag and the send counter are atomics and do without it.
    mutable std::mutex mutex_;
    std::map<std::string, DeviceMirror> mirrors_;
    std::map<std::string, int> events_;
};

// The shared pointer is a parameter, so it lives in this coroutine's frame and keeps the devices
// alive through a held send. A member coroutine alone would hold just a bare this.
asio::awaitable<void> receiveAt(std::shared_ptr<Devices> devices, HostEvent event, std::string deviceId)
{
    co_await devices->receive(std::move(event), std::move(deviceId));
}

// The registry's sessions, two online devices that may see everything, and this computer's
// chat screen.
SessionOutputPorts portsFor(ModelFixture& fixture, std::shared_ptr<Devices> devices)
{
    SessionOutputPorts ports;
    ports.owner = fixture.model;
    // Copies the registry's shared pointer instead of referring to the fixture, so the port does
    // not depend on the fixture reference.
    ports.ownedSession = [sessions = fixture.harness.sessions](const std::string& id) { return sessions->ownedSessionNow(id); };
    // Ignores the access level, the session and its id: both devices receive everything, in this
    // order.
    ports.recipients = [](AmbrelProtocol::AccessLevel, const std::string&, const Ambrel::Sessions::AgentSession&) {
        std::vector<Device> both(2);
        both[0].id = stalled;
        both[1].id = live;
        both[0].online = both[1].online = true;
        return both;
    };
    ports.access = [](const std::string&, const std::string&) { return AmbrelProtocol::AccessLevel::View; };
    ports.localTimeline = [devices](const std::string&, const std::vector<TimelineOp>& ops) { devices->showHere(ops); };
    // The remaining notifications do nothing here; the coroutines finish as soon as they are
    // awaited, so they do not hold the publisher up.
    ports.updateLocalSummary = [](std::shared_ptr<Ambrel::Sessions::AgentSession>) -> asio::awaitable<void> { co_return; };
    ports.sessionsChanged = []() -> asio::awaitable<void> { co_return; };
    ports.turnFinished = [] {};
    // An ordinary lambda that returns receiveAt's coroutine. Were it a coroutine itself, its
    // captures would belong to the lambda object and not to the frame.
    ports.send = [devices](HostEvent event, std::string deviceId, AmbrelClient::OutgoingOptions) {
        return receiveAt(devices, std::move(event), std::move(deviceId));
    };
    return ports;
}

// Starts with an empty text, so a streamed reply consists of exactly the pieces appended
// afterwards.
TimelineItem agentItem(const std::string& id)
{
    TimelineItem item;
    item.id = id;
    item.createdAt = Foundation::Date{1};
    item.body.value = TimelineBody::Agent{""};
    return item;
}

} // namespace

// A reply streamed in thousands of pieces while one device takes nothing: the other gets every
// piece before the stalled one is released, the stalled one's queue stays within its bound, and
// once released it ends with the reply as the session holds it, in far fewer operations.
TEST(SessionOutputPublisher, AStalledDeviceNeitherDelaysAnotherNorHoldsMoreThanItsBound)
{
    constexpr int pieces = 3000;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        co_await signIn(fixture);
        const auto session = co_await enterOwnedSession(fixture, "s-1", 10, std::string(RoutingHarness::clientA));
        const auto devices = std::make_shared<Devices>(fixture.harness.main);
        const auto publisher = std::make_shared<SessionOutputPublisher>(fixture.harness.main, portsFor(fixture, devices));
        const auto outputs = fixture.harness.sessions->outputs();
        // The future becomes ready when consume() returns, which is how the end of the test knows
        // that the loop is done.
        auto ended = asio::co_spawn(fixture.harness.main, publisher->consume(outputs), asio::use_future);

        // The upsert comes first because the pieces refer to its item. All of it is one task on
        // the session's strand, so no other work on that strand comes between the pieces.
        co_await Platform::onStrand(session->strand(), [&] {
            session->upsertItem(agentItem("msg-1"));
            for (int piece = 0; piece < pieces; ++piece)
                session->appendText("msg-1", "piece " + std::to_string(piece) + " ");
        });
        // One upsert and 3000 appends make 3001 operations. Reaching that number while the other
        // device is still held proves that the live one was not kept waiting.
        co_await TestSupport::until([&] { return devices->mirror(live).operations == pieces + 1; });
        EXPECT_EQ(devices->stalledSends.load(), 1);
        // Asked on the strand the publisher was given, so that the count is not read while the
        // publisher changes its queue there.
        const std::size_t waiting
            = co_await Platform::onStrand(fixture.harness.main, [&] { return publisher->waitingFor(stalled); });
        EXPECT_LE(waiting, SessionOutputPublisher::deviceCapacity + 1);

        const auto expected = co_await Platform::onStrand(session->strand(), [&] {
            return std::get<TimelineBody::Agent>(session->items().front().body.value).text;
        });
        // Equal text shows that no piece was lost, doubled or out of order, which the operation
        // count alone could not.
        EXPECT_EQ(devices->mirror(live).texts.at("msg-1"), expected);
        co_await Platform::onStrand(fixture.harness.main, [&] { devices->release(); });
        co_await TestSupport::until([&] {
            // One copy serves both checks below, and contains() comes first because at() throws
            // while the item has not arrived.
            const auto mirror = devices->mirror(stalled);
            return mirror.texts.contains("msg-1") && mirror.texts.at("msg-1") == expected;
        });
        co_await TestSupport::until([&] { return devices->mirror(stalled).rev == devices->mirror(live).rev; });
        // The bound adds the one operation in the held send to the capacity + 1 that may wait
        // behind it.
        EXPECT_LE(devices->mirror(stalled).operations, SessionOutputPublisher::deviceCapacity + 2);

        // Closing the stream lets consume() finish. That has to happen before the fixture, a local
        // of this coroutine, goes away.
        outputs->close();
        // Polls with a zero timeout; a blocking wait on the future would hold one of the threads
        // that the loop needs in order to finish.
        co_await TestSupport::until([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        co_await fixture.shutDownSessions();
    });
}

// Large items while one device takes nothing: what waits for it stays within its bytes, far
// below the items' total, and once released it ends with every item as the session holds it.
TEST(SessionOutputPublisher, AStalledDeviceFedLargeItemsStaysWithinItsBytesAndCatchesUpWhole)
{
    // 40 items of 64 KiB come to 2.5 MiB against a limit of 1 MiB. With the index in front, 16
    // texts take at least 16 * 65537 = 1048592 bytes, just over 1048576, so at most 15 can wait
    // whole.
    constexpr int items = 40;
    constexpr std::size_t itemBytes = 64 * 1024;
    constexpr std::size_t deviceBytes = 1024 * 1024;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        co_await signIn(fixture);
        const auto session = co_await enterOwnedSession(fixture, "s-1", 10, std::string(RoutingHarness::clientA));
        const auto devices = std::make_shared<Devices>(fixture.harness.main);
        // The limit on the number of entries stays at deviceCapacity; the byte limit is given here
        // so that the test knows its value.
        const auto publisher = std::make_shared<SessionOutputPublisher>(fixture.harness.main, portsFor(fixture, devices),
            SessionOutputPublisher::deviceCapacity, deviceBytes);
        const auto outputs = fixture.harness.sessions->outputs();
        auto ended = asio::co_spawn(fixture.harness.main, publisher->consume(outputs), asio::use_future);

        std::map<std::string, std::string> expected;
        for (int index = 0; index < items; ++index) {
            auto item = agentItem("msg-" + std::to_string(index));
            // The index in front makes each text different, so items delivered under the wrong id
            // would fail the comparison.
            const std::string text = std::to_string(index) + std::string(itemBytes, 'x');
            item.body.value = TimelineBody::Agent{text};
            expected[item.id] = text;
            co_await Platform::onStrand(session->strand(), [&] { session->upsertItem(item); });
        }
        // Each item is upserted once with its whole text, so when all 40 ids are there, the texts
        // are complete too.
        co_await TestSupport::until([&] { return devices->mirror(live).texts.size() == std::size_t(items); });
        EXPECT_EQ(devices->mirror(live).texts, expected);
        const std::size_t waiting
            = co_await Platform::onStrand(fixture.harness.main, [&] { return publisher->bytesWaitingFor(stalled); });
        EXPECT_LE(waiting, deviceBytes);
        // Without this the upper bound would also pass on an empty queue, that is, if the device
        // had not been held back at all.
        EXPECT_GT(waiting, 0u);

        co_await Platform::onStrand(fixture.harness.main, [&] { devices->release(); });
        co_await TestSupport::until([&] { return devices->mirror(stalled).texts.size() == std::size_t(items); });
        EXPECT_EQ(devices->mirror(stalled).texts, expected);
        co_await TestSupport::until([&] { return devices->mirror(stalled).rev == devices->mirror(live).rev; });

        outputs->close();
        co_await TestSupport::until([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        co_await fixture.shutDownSessions();
    });
}

// The registry's stream itself fell behind: the reply's thousands of pieces wait past its
// bound as one resync, which gives this computer and each device the reply as the session holds
// it; an operation at or below what that resync read is not passed on again.
TEST(SessionOutputPublisher, AStreamThatFellBehindCatchesUpFromTheSession)
{
    // Derived from the outbox's capacity, so that the stream overflows whatever that value is.
    const int pieces = static_cast<int>(Ambrel::Sessions::SessionOutbox::defaultCapacity) + 1000;
    TestSupport::TemporaryFolder folder;
    TestSupport::runOnThreads(4, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), MacRole::Proxy, std::nullopt);
        co_await signIn(fixture);
        const auto session = co_await enterOwnedSession(fixture, "s-1", 10, std::string(RoutingHarness::clientA));
        const auto devices = std::make_shared<Devices>(fixture.harness.main);
        // Here the stalled device is released before anything is sent, so it behaves like the live
        // one; only the registry's stream falls behind.
        co_await Platform::onStrand(fixture.harness.main, [&] { devices->release(); });
        const auto outputs = fixture.harness.sessions->outputs();
        // No publisher exists yet, so nothing drains the stream while the pieces go in. Starting
        // consume() earlier could keep it from overflowing.
        co_await Platform::onStrand(session->strand(), [&] {
            session->upsertItem(agentItem("msg-1"));
            for (int piece = 0; piece < pieces; ++piece)
                session->appendText("msg-1", "piece " + std::to_string(piece) + " ");
        });
        EXPECT_LE(outputs->size(), Ambrel::Sessions::SessionOutbox::defaultCapacity + 1);
        const auto publisher = std::make_shared<SessionOutputPublisher>(fixture.harness.main, portsFor(fixture, devices));
        auto ended = asio::co_spawn(fixture.harness.main, publisher->consume(outputs), asio::use_future);

        // Text and revision are read in one task on the session's strand, so they describe the
        // same state.
        const auto [expected, rev] = co_await Platform::onStrand(session->strand(), [&] {
            return std::pair(std::get<TimelineBody::Agent>(session->items().front().body.value).text, session->record().rev);
        });
        for (const char* reader : {"here", stalled, live})
            co_await TestSupport::until([&] { return devices->mirror(reader).rev == rev; });
        for (const char* reader : {"here", stalled, live}) {
            EXPECT_EQ(devices->mirror(reader).texts.at("msg-1"), expected) << reader;
            // Fewer operations than pieces means the reader got the reply in bulk and not piece by
            // piece.
            EXPECT_LT(devices->mirror(reader).operations, std::size_t(pieces)) << reader;
        }

        // A late copy of an operation the resync covered, then a new piece: only the piece goes on.
        const std::size_t before = devices->mirror("here").operations;
        // Carries exactly the revision already read, the edge of "at or below". It goes in ahead
        // of the new piece, so once that piece has arrived this one has had its turn.
        outputs->push({Ambrel::Sessions::SessionOutput::Ops{"s-1", "p", {TimelineOp{TimelineOp::AppendText{"msg-1", rev, "again"}}}}});
        co_await Platform::onStrand(session->strand(), [&] { session->appendText("msg-1", "end"); });
        co_await TestSupport::until([&] { return devices->mirror(live).rev == rev + 1; });
        co_await TestSupport::until([&] { return devices->mirror("here").rev == rev + 1; });
        // The mirror would drop the late copy by its revision, so its text could not reveal it.
        // The count can: one more operation is the new piece, two would mean the copy was passed
        // on.
        EXPECT_EQ(devices->mirror("here").operations, before + 1);
        EXPECT_EQ(devices->mirror("here").texts.at("msg-1"), expected + "end");

        outputs->close();
        co_await TestSupport::until([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        co_await fixture.shutDownSessions();
    });
}

} // namespace SessionOutputPublisherTests
