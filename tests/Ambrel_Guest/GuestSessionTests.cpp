/*
 * Drives a guest desktop session end to end, with the test as the host at the far end of a socket
 * pair. Requests go out as single-line JSON, the session answers them on its strand, and a
 * table-backed screen service and a recording injector stand in for capture and input. Two threads
 * run the context while the test thread blocks on replies, so the test reads session state through
 * the strand, a lock or a finished future. Time moves when a test moves it: one manual clock gives
 * uptime, another releases timer waits. A test first calls SetUpSession, then usually start(),
 * whose result carries the stream id, stream epoch and lease that later calls quote.
 */
#include "Ambrel_Guest/GuestSession.hpp"

#include "Ambrel/Screen/RecordingInputInjector.hpp"
#include "Ambrel/Screen/XTestInputService.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace GuestSessionTests {

namespace {

using AmbrelGuest::GuestSession;
using nlohmann::json;
using testing::Contains;
using namespace std::chrono_literals;

// The tests pair this text with the code "forbidden": no input is possible, or the stream named is
// not the current one. The next two texts go with "unavailable" and "invalid", so the three
// refusals stay distinguishable.
constexpr const char* controlUnavailable
    = "Control is unavailable. Check Accessibility permission in the VM and reopen the desktop.";
constexpr const char* leaseEnded = "The control lease ended. Reopen the desktop.";
constexpr const char* outOfOrder = "The control event expired or arrived out of order.";

// A screen service whose streams run only in its table; the test ends them and sees every call.
class TableScreenService : public Ambrel::Screen::ScreenService {
public:
    // nextId_ reads the member callbacks_, not the parameter, which has been moved from by then.
    // This works because callbacks_ is declared before nextId_ and members are initialised in
    // declaration order.
    TableScreenService(asio::any_io_executor executor, GuestSession::ScreenCallbacks callbacks)
        : strand_(asio::make_strand(executor))
        , callbacks_(std::move(callbacks))
        , nextId_(callbacks_.firstStreamId)
    {
    }

    const Platform::Strand& strand() const override { return strand_; }
    bool hasScreenCapturePermission() const override { return true; }
    asio::awaitable<AmbrelProtocol::ScreenListResult> list(std::int64_t thumbnailWidth) override
    {
        record("list " + std::to_string(thumbnailWidth));
        co_return AmbrelProtocol::ScreenListResult{};
    }
    // A peer has at most one stream: starting again drops its old one without recording a stop or
    // calling stopped. With a first id of 7, a second start by the same peer erases 7 and returns
    // 8.
    asio::awaitable<AmbrelProtocol::ScreenStartResult> start(
        std::string peer, AmbrelProtocol::ScreenStartParams params) override
    {
        // Ids are gathered first because erasing inside the range-for would invalidate the
        // iterator it stands on.
        std::vector<std::uint32_t> replaced;
        for (const auto& [id, stream] : streams_)
            if (stream.first == peer)
                replaced.push_back(id);
        for (const auto id : replaced)
            streams_.erase(id);
        const std::uint32_t id = nextId_++;
        streams_[id] = {peer, params.target};
        record("start " + peer + " " + std::to_string(id));
        co_return AmbrelProtocol::ScreenStartResult{id, 640, 480, "h264", std::nullopt, std::nullopt};
    }
    // Absent both for an unknown id and for a stream that belongs to another peer, so a caller
    // cannot tell the two apart.
    asio::awaitable<std::optional<AmbrelProtocol::ScreenTarget>> streamTarget(
        std::uint32_t streamId, std::string peer) override
    {
        const auto it = streams_.find(streamId);
        if (it == streams_.end() || it->second.first != peer)
            co_return std::nullopt;
        co_return it->second.second;
    }
    asio::awaitable<void> requestKeyframe(std::uint32_t streamId, std::string peer) override
    {
        record("keyframe " + std::to_string(streamId) + " " + peer);
        co_return;
    }
    // An id that is not in the table returns early without a record, so a "stop" entry in calls()
    // means a stream was really removed. The entry goes in before the callback runs, and before
    // reason is moved away.
    asio::awaitable<void> stop(std::uint32_t streamId, std::string reason, bool notify) override
    {
        if (streams_.erase(streamId) == 0)
            co_return;
        record("stop " + std::to_string(streamId) + " " + reason);
        if (notify)
            co_await callbacks_.stopped("owner", streamId, std::move(reason));
    }
    // Recorded even when the peer has no stream, so the entry shows that clean-up was asked for,
    // not that something was running.
    asio::awaitable<void> stopStreams(std::string peer) override
    {
        record("stopStreams " + peer);
        std::erase_if(streams_, [&](const auto& entry) { return entry.second.first == peer; });
        co_return;
    }
    asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> snapshot(AmbrelProtocol::ScreenTarget, std::int64_t) override
    {
        co_return AmbrelProtocol::ScreenSnapshotResult{};
    }

    // Returns a copy under the lock, since the test thread reads while the context's threads may
    // be adding entries.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    Platform::Strand strand_;
    GuestSession::ScreenCallbacks callbacks_;
    std::uint32_t nextId_;
    // Stream id to owning peer and target. mutex_ does not cover it: the coroutines above touch it
    // without a lock, so they have to run one at a time on strand_.
    std::map<std::uint32_t, std::pair<std::string, AmbrelProtocol::ScreenTarget>> streams_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A session over a socket pair on a context that two threads run. The test plays the host on
// the other socket with plain JSON text; uptime and the watchdog's timers are the test's own.
class GuestSessionHost : public testing::Test {
protected:
    // Builds the session and starts it. Everything that shapes the session, hasXTest included, has
    // to be set before the threads start at the end.
    void SetUpSession(bool hasXTest)
    {
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        host_.reset(sockets[1]);
        const Platform::UniqueFd guestEnd(sockets[0]);
        const auto executor = context_.get_executor();
        strand_.emplace(asio::make_strand(executor));

        injector_->hasXTest = hasXTest;
        // The display that start() asks for by id 1.
        injector_->displays[1] = Platform::InputInjector::Frame{0, 0, 1512, 982};
        Ambrel::Screen::XTestInputService::Options input;
        input.injector = injector_;
        // Reports the lock state as unknown, neither locked nor unlocked.
        input.consoleLocked = [] { return std::optional<bool>(); };
        input.uptime = &uptime_;

        GuestSession::Options options;
        // One socket serves both directions, so the same descriptor is passed for reading and for
        // writing.
        options.channel = std::make_shared<AmbrelDesktop::DesktopChannel>(executor, guestEnd.get(), guestEnd.get());
        options.input = std::make_shared<Ambrel::Screen::XTestInputService>(std::move(input));
        options.makeScreen = [this, executor](GuestSession::ScreenCallbacks callbacks) {
            // Kept in the fixture as well, so that tests can read its calls and end streams from
            // outside the session.
            screen_ = std::make_shared<TableScreenService>(executor, std::move(callbacks));
            return screen_;
        };
        options.uptime = &uptime_;
        options.waitClock = waitClock_;
        // Tests write 7 for the first stream; 8 is therefore a wrong id until a second start hands
        // it out.
        options.firstStreamId = 7;
        session_ = GuestSession::create(*strand_, std::move(options));
        ran_ = asio::co_spawn(*strand_, session_->run(), asio::use_future);
        // Started last, so no handler runs on the context while the fields above are still being
        // filled in.
        for (int index = 0; index < 2; ++index)
            threads_.emplace_back([this] { context_.run(); });
    }

    // The order matters. Closing the host socket makes run() end, dropping the work guard then
    // lets context_.run() return, and the joins keep the threads from outliving the fields they
    // use. A test that already closed the socket or waited on ran_ can still pass through here,
    // because wait_for leaves the future valid.
    void TearDown() override
    {
        host_.reset();
        if (ran_.valid()) {
            EXPECT_EQ(ran_.wait_for(30s), std::future_status::ready) << "run() did not end after the hang-up";
        }
        session_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
    }

    // Runs work on the session's strand and blocks until it is done, handing back its result or
    // rethrowing what it threw. The posted handler may refer to the local task because get() waits
    // for it. Calling this from the strand itself would deadlock, as the strand would be waiting
    // for its own next handler.
    template <typename Work>
    auto onMain(Work work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(*strand_, [&task] { task(); });
        return result.get();
    }

    // dump() without an indent gives one line and escapes newlines inside strings, so the added
    // newline is the sole packet boundary.
    void send(const json& packet)
    {
        const std::string line = packet.dump() + "\n";
        ASSERT_EQ(::write(host_.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The next line from the guest that is not video; absent when the guest closed.
    std::optional<json> nextPacket()
    {
        // Complete lines already in pending_ are used up before the socket is read again, since
        // one read may bring several packets or part of one. Thirty seconds without data throws,
        // so a silent guest fails the test instead of hanging it.
        for (;;) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                auto packet = json::parse(pending_.substr(0, newline));
                pending_.erase(0, newline + 1);
                if (!packet.contains("video"))
                    return packet;
                continue;
            }
            pollfd ready{host_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1)
                throw std::runtime_error("The guest stayed silent");
            char chunk[4096];
            const ssize_t count = ::read(host_.get(), chunk, sizeof chunk);
            if (count <= 0)
                return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The very next packet that is not video must be the answer, with the same id. An unexpected
    // notice in between therefore throws, which is how tests show that nothing else was sent.
    json request(const std::string& method, const json& params)
    {
        const std::string id = std::to_string(++lastId_);
        send({{"request", {{"id", id}, {"method", method}, {"params", params}}}});
        auto reply = nextPacket();
        if (!reply || !reply->contains("response"))
            throw std::runtime_error("No response to " + method);
        EXPECT_EQ((*reply)["response"]["id"], id);
        return (*reply)["response"];
    }

    json start() { return request("screen.start", {{"target", {{"display", 1}}}, {"maxFps", 30}, {"maxSize", 640}, {"quality", 0.5}}); }

    // A batch under the lease of `started` at the host's current uptime.
    json input(const json& started, std::uint64_t sequence, json events)
    {
        // Read on the strand, where the tests also change it. The proof then expires half a second
        // ahead: at uptime 10.0 it would carry 10.5.
        const double now = onMain([this] { return uptime_.time; });
        return request("screen.input",
            {{"streamId", started["result"]["streamId"]}, {"events", std::move(events)},
                {"lease",
                    {{"epoch", started["result"]["inputLease"]["epoch"]}, {"sequence", sequence},
                        {"expiresUptime", now + 0.5}}}});
    }

    // Copies the log on the strand, so the copy cannot overlap a handler running there.
    std::vector<std::string> injected()
    {
        return onMain([this] { return injector_->log; });
    }

    static json keyEvent(int code, bool down) { return {{"e", "key"}, {"code", code}, {"down", down}, {"mods", 0}}; }

    static void expectError(const json& response, const std::string& code, const std::string& message)
    {
        EXPECT_FALSE(response.contains("result")) << response;
        EXPECT_EQ(response["error"]["code"], code) << response;
        EXPECT_EQ(response["error"]["message"], message) << response;
    }

    // Declared first and so destroyed last, after the strand, screen and session that were built
    // on its executor.
    asio::io_context context_{2};
    // Kept until the end, so that the test can still look at the session after it ended.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(context_)};
    std::optional<Platform::Strand> strand_;
    std::vector<std::thread> threads_;
    Platform::UniqueFd host_;
    // Bytes received but not yet returned by nextPacket(), possibly ending in the middle of a
    // line.
    std::string pending_;
    int lastId_ = 0;
    std::shared_ptr<TestSupport::RecordingInputInjector> injector_ = std::make_shared<TestSupport::RecordingInputInjector>();
    TestSupport::ManualUptimeClock uptime_;
    std::shared_ptr<TestSupport::ManualWaitClock> waitClock_ = std::make_shared<TestSupport::ManualWaitClock>();
    std::shared_ptr<TableScreenService> screen_;
    std::shared_ptr<GuestSession> session_;
    std::future<void> ran_;
};

TEST_F(GuestSessionHost, WithoutXTestTheHostWatchesButCannotControl)
{
    SetUpSession(false);
    const auto started = start();
    ASSERT_TRUE(started.contains("result")) << started;
    EXPECT_EQ(started["result"]["streamId"], 7);
    // The epoch is a UUID in upper-case text form, groups of 8, 4, 4, 4 and 12 hex digits.
    EXPECT_TRUE(std::regex_match(started["result"]["streamEpoch"].get<std::string>(),
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_FALSE(started["result"].contains("inputLease"));
    const auto refused = request("screen.input", {{"streamId", 7}, {"events", json::array({keyEvent(0, true)})}});
    expectError(refused, "forbidden", controlUnavailable);
    EXPECT_EQ(injected(), std::vector<std::string>{});
}

// A refused proof ends control for good: not even the right next proof is taken until the host
// starts anew, which grants a new lease epoch.
TEST_F(GuestSessionHost, ARefusedProofEndsControlUntilTheNextStart)
{
    SetUpSession(true);
    const auto started = start();
    ASSERT_TRUE(started["result"].contains("inputLease")) << started;
    EXPECT_EQ(started["result"]["inputLease"]["duration"], 1.0);
    EXPECT_EQ(input(started, 1, json::array({keyEvent(0, true)}))["result"], json::object());
    // Sequence 1 was already used, so the repeat is refused. The refusal also releases the key
    // still held, hence the "key 0 up" that no batch asked for.
    expectError(input(started, 1, json::array()), "invalid", outOfOrder);
    EXPECT_EQ(injected(), (std::vector<std::string>{"key 0 down", "key 0 up"}));
    // 2 would have been the right next number; the answer now names the ended lease instead of the
    // order.
    expectError(input(started, 2, json::array()), "unavailable", leaseEnded);
    const auto other = request("screen.input", {{"streamId", 8}, {"events", json::array()}});
    expectError(other, "forbidden", controlUnavailable);

    const auto restarted = start();
    EXPECT_NE(restarted["result"]["inputLease"]["epoch"], started["result"]["inputLease"]["epoch"]);
    EXPECT_NE(restarted["result"]["streamEpoch"], started["result"]["streamEpoch"]);
    EXPECT_EQ(input(restarted, 1, json::array())["result"], json::object());
    // The restart moved the peer from stream 7 to 8, so the old reference is refused as a foreign
    // stream, no longer as an ended lease.
    expectError(input(started, 2, json::array()), "forbidden", controlUnavailable);
}

TEST_F(GuestSessionHost, ASecondOfSilenceReleasesHeldKeysAndEndsTheLease)
{
    SetUpSession(true);
    const auto started = start();
    EXPECT_EQ(input(started, 1, json::array({keyEvent(12, true)}))["result"], json::object());
    // Half of the 1.0 second lease. The key must still be down here, although the batch's own
    // expiry of 0.5 seconds has been reached. Uptime moves before the wait is released, so that
    // the watchdog wakes to the new time.
    onMain([this] { uptime_.time += 0.5; });
    TestSupport::runToEnd(waitClock_->advanceWhenPending(50ms));
    EXPECT_EQ(injected(), std::vector<std::string>{"key 12 down"});
    onMain([this] { uptime_.time += 0.5; });
    TestSupport::runToEnd(waitClock_->advanceWhenPending(50ms));
    TestSupport::runToEnd(waitClock_->untilPending(50ms)); // The watchdog has looked again.
    EXPECT_EQ(injected(), (std::vector<std::string>{"key 12 down", "key 12 up"}));
    // This batch carries a fresh expiry, so what refuses it is the lease that the silence ended.
    expectError(input(started, 2, json::array()), "unavailable", leaseEnded);
}

TEST_F(GuestSessionHost, AStreamThatEndsByItselfEndsControlAndIsReported)
{
    SetUpSession(true);
    const auto started = start();
    EXPECT_EQ(input(started, 1, json::array({keyEvent(3, true)}))["result"], json::object());
    // Runs on the screen's strand because stop() changes the stream table. With notify set it also
    // awaits the stopped callback, so the session has been told before this line returns.
    TestSupport::runToEnd(Platform::onStrand(screen_->strand(), screen_->stop(7, "The display went away.", true)));
    const auto stopped = nextPacket();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, (json{{"stopped", {{"streamId", 7}}}, {"reason", "The display went away."}}));
    EXPECT_EQ(injected(), (std::vector<std::string>{"key 3 down", "key 3 up"}));
    expectError(input(started, 2, json::array()), "forbidden", controlUnavailable);
}

TEST_F(GuestSessionHost, StopsOnlyTheStreamOfTheCurrentEpochAndSaysNothingAfter)
{
    SetUpSession(true);
    const auto started = start();
    const auto epoch = started["result"]["streamEpoch"];
    // No epoch, a wrong epoch, and the right epoch with a wrong stream: each gets the same answer,
    // and the stream survives all three, as the valid stop below proves.
    for (const json& reference : {json{{"streamId", 7}}, json{{"streamId", 7}, {"streamEpoch", "0-other"}},
             json{{"streamId", 8}, {"streamEpoch", epoch}}}) {
        SCOPED_TRACE(reference.dump());
        expectError(request("screen.stop", reference), "not_found", "Desktop session ended.");
    }
    EXPECT_EQ(request("screen.stop", {{"streamId", 7}, {"streamEpoch", epoch}})["result"], json::object());
    expectError(request("screen.stop", {{"streamId", 7}, {"streamEpoch", epoch}}), "not_found", "Desktop session ended.");
    // A stop that succeeds is followed by no stream-end notice: the next line is this answer.
    expectError(request("screen.focus", {}), "invalid", "VM window focus requires the current control lease.");
    EXPECT_THAT(screen_->calls(), Contains("stop 7 stopped"));
}

TEST_F(GuestSessionHost, ClampsThumbnailsAndTakesKeyframeRequestsWithoutAnswer)
{
    SetUpSession(true);
    // Widths are clamped to 120 at the low end and 640 at the high end: 50 reaches the screen
    // service as 120, and 2000 as 640.
    EXPECT_EQ(request("screen.list", {{"thumbnailWidth", 50}})["result"], (json{{"displays", json::array()}, {"windows", json::array()}}));
    request("screen.list", {{"thumbnailWidth", 2000}});
    send({{"keyframe", 7}});
    // Doubles as the check that the keyframe got no answer, since a reply to it would arrive first
    // and fail the id match. It also places the reading of calls() after the session has gone past
    // the keyframe packet.
    expectError(request("sessions.list", json::object()), "forbidden",
        "The VM desktop component only handles screen and input requests.");
    EXPECT_EQ(screen_->calls(), (std::vector<std::string>{"list 120", "list 640", "keyframe 7 owner"}));
}

TEST_F(GuestSessionHost, APacketWithoutRequestOrKeyframeEndsTheConnection)
{
    SetUpSession(true);
    const auto started = start();
    EXPECT_EQ(input(started, 1, json::array({keyEvent(5, true)}))["result"], json::object());
    send(json::object());
    // Absent means the guest closed its end, without sending an error packet first.
    EXPECT_FALSE(nextPacket());
    // Waiting for run() to end comes before the checks below, so that they see the finished
    // clean-up.
    EXPECT_EQ(ran_.wait_for(30s), std::future_status::ready);
    EXPECT_THAT(screen_->calls(), Contains("stopStreams owner"));
    EXPECT_EQ(injected(), (std::vector<std::string>{"key 5 down", "key 5 up"}));
}

TEST_F(GuestSessionHost, AHostHangUpStopsTheStreamAndReleasesKeys)
{
    SetUpSession(true);
    const auto started = start();
    EXPECT_EQ(input(started, 1, json::array({keyEvent(9, true)}))["result"], json::object());
    host_.reset();
    EXPECT_EQ(ran_.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(screen_->calls().back(), "stopStreams owner");
    EXPECT_EQ(injected(), (std::vector<std::string>{"key 9 down", "key 9 up"}));
    // The fixture still holds the session, so it can be asked after run() has ended.
    EXPECT_TRUE(session_->isClosed());
}

} // namespace

} // namespace GuestSessionTests
