/*
 * Drives a RemoteScreenSession through its start, control and closing against a fake link, gateway
 * and clocks. Each table row gets a fresh Rig, whose script runs on the session's strand and whose
 * finish() then ends whatever still waits. Time has two independent sources: `uptime` feeds the
 * lease arithmetic, while the manual wait clock wakes the input pump, so a script that needs both
 * must move both. Input batches stay unanswered until a script acknowledges or fails them. The
 * second test covers starts that fail and must leave the session closed with a message.
 */
#include "Ambrel/Screen/RemoteScreenSession.hpp"

#include "Ambrel/Screen/RemoteScreenFakes.hpp"
#include "AsyncTestSupport.hpp"
#include "ManualWaitClock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RemoteScreenSessionTests {

namespace {

using namespace RemoteScreenFakes;
using namespace std::chrono_literals;
using Ambrel::Screen::RemoteScreenSession;
using AmbrelProtocol::HostEvent;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::PixelSize;
using AmbrelProtocol::StreamFrame;

constexpr std::uint32_t streamId = 7;
// The session puts its reason between "Remote control stopped: " and " Video remains available.
// Reopen the desktop to control it." This reason already ends with the same advice, so the
// sentence rightly appears twice.
const std::string queueFull = "Remote control stopped: Input queue is full. Reopen the desktop to control it. Video "
                              "remains available. Reopen the desktop to control it.";
const std::string delayed = "Remote control stopped: Desktop control acknowledgements are delayed. Reopen the "
                            "desktop. Video remains available. Reopen the desktop to control it.";

// Only x varies, which is enough to tell which of several moves survived in the queue.
InputEvent move(double x) { return InputEvent{InputEvent::Move{x, 0.5}}; }
InputEvent down() { return InputEvent{InputEvent::Down{0.5, 0.5, InputEvent::Button::Left}}; }
InputEvent up() { return InputEvent{InputEvent::Up{0.5, 0.5, InputEvent::Button::Left}}; }

StreamFrame format(std::uint32_t id, std::uint16_t width, std::uint16_t height)
{
    return StreamFrame{StreamFrame::VideoFormat{id, width, height, {Foundation::Bytes{0x67, 0x4D, 0x00, 0x1F}, Foundation::Bytes{0x68}}}};
}

HostEvent stopped(std::uint32_t id, std::string reason)
{
    return HostEvent{HostEvent::ScreenStopped{id, std::move(reason)}};
}

// A session on display 3 of desktop "d-1" whose start answers stream 7 of 1280 × 720; the
// lease {epoch e-1, uptime 500, duration 1} arrives after a round trip of 0.2 s, so the host's
// time at receipt is 500.1.
struct Rig {
    // `main` must be declared before `gateway`, since the gateway is built from the strand and
    // members are initialised in declaration order.
    explicit Rig(asio::any_io_executor executor, bool leased)
        : main(asio::make_strand(executor))
        , gateway(std::make_shared<FakeGateway>(main))
    {
        link.proxyGateway = gateway;
        link.answer = AmbrelProtocol::ScreenStartResult{streamId, 1280, 720, "h264", std::nullopt, "epoch-1"};
        // Without a lease the session is view-only: it starts and shows video but takes no
        // control.
        if (leased)
            link.answer.inputLease = AmbrelProtocol::InputLease{"e-1", 500, 1};
        // Moves the uptime from 10 to 10.2 while the start is under way. Half of that round trip
        // is added to the lease's uptime: 500 + 0.2 / 2 = 500.1. The lambda holds `this`, so a Rig
        // must stay where it was built.
        link.beforeAnswer = [this] { uptime.value = 10.2; };
        Ambrel::Screen::RemoteScreenChoice choice{"choice-1", AmbrelProtocol::ScreenTarget::display(3), "d-1", "Display"};
        session = RemoteScreenSession::make(main, link, choice, {&uptime, clock, 1});
    }

    // Starts the session and, under a lease, lets the pump send its first batch.
    asio::awaitable<void> start()
    {
        co_await session->start();
        // The pump's 100 ms wait shows that its first batch has gone out, so scripts can count on
        // batch 0 being in `gateway->inputs`. A view-only session has no pump, and this wait would
        // not end.
        if (session->controlling.get())
            co_await clock->untilPending(std::chrono::milliseconds(100));
    }

    // Ends the session and every batch still waiting, so that no task outlives the test.
    asio::awaitable<void> finish()
    {
        // Scripts may have closed the session already; a repeated close sends no second stop.
        // Abandoning the batches is still needed because the fake gateway only notes a
        // cancellation and leaves the batch waiting.
        co_await session->close();
        gateway->abandonAll();
    }

    Platform::Strand main;
    FakeUptime uptime;
    std::shared_ptr<TestSupport::ManualWaitClock> clock = std::make_shared<TestSupport::ManualWaitClock>();
    std::shared_ptr<FakeGateway> gateway;
    FakeLink link;
    // Declared last so that the Rig lets go of the session before the link and uptime that were
    // handed to it.
    std::shared_ptr<RemoteScreenSession> session;
};

// Runs `start()` in a task of its own; `done` resumes when it has ended.
std::shared_ptr<Platform::OneShot<bool>> startAside(Rig& rig)
{
    auto done = std::make_shared<Platform::OneShot<bool>>(rig.main);
    // The task holds the session and `done` by value, so both last until the start has ended,
    // whatever the caller does meanwhile.
    asio::co_spawn(rig.main, [session = rig.session, done]() -> asio::awaitable<void> {
        co_await session->start();
        done->resume(true);
    }, asio::detached);
    return done;
}

struct Case {
    const char* name;
    // Whether the start's answer carries an input lease, that is, whether the session gets
    // control.
    bool leased;
    std::function<asio::awaitable<void>(Rig&)> script;
};

const Case cases[] = {
    {"an early format is applied after the answer, a fifth of a new id is dropped", true,
        [](Rig& rig) -> asio::awaitable<void> {
            // Replaces the Rig's own hook, so it has to advance the uptime itself to keep the 0.2
            // s round trip.
            rig.link.beforeAnswer = [&rig] {
                rig.uptime.value = 10.2;
                // Five ids arrive before the session knows its own. Ids 7, 1, 2 and 3 fill the
                // four places and 4 is dropped; 7 must be among the first four to be applied
                // later.
                for (std::uint32_t id : {streamId, 1u, 2u, 3u, 4u})
                    rig.link.deliver(format(id, 640, 360));
                // A video frame ahead of the answer does not add to the early formats, so the
                // count stays at four.
                rig.link.deliver(StreamFrame{StreamFrame::VideoFrame{streamId, true, 0, Foundation::Bytes{0, 0, 0, 1, 0x65}}});
                EXPECT_EQ(rig.session->earlyFormats(), 4u);
            };
            EXPECT_TRUE(rig.session->connecting.get());
            // Before any answer the size is a 16:9 placeholder.
            EXPECT_EQ(rig.session->size.get(), (PixelSize{16, 9}));
            co_await rig.start();
            EXPECT_FALSE(rig.session->connecting.get());
            // The early format wins over the 1280 × 720 of the answer, which shows that it is
            // applied after it.
            EXPECT_EQ(rig.session->size.get(), (PixelSize{640, 360}));
            EXPECT_EQ(rig.session->earlyFormats(), 0u);
            const auto& params = rig.link.starts.at(0);
            EXPECT_EQ(params.target, AmbrelProtocol::ScreenTarget::display(3));
            EXPECT_EQ(params.desktopID, "d-1");
            EXPECT_EQ(std::make_tuple(params.maxFps, params.maxSize, params.quality, params.bitrateKbps),
                std::make_tuple(20, 1920, 0.6, std::optional<std::int64_t>(2000)));
        }},
    {"without a lease: no pump and no batch, but the keyframe request", false,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            // Without control the event is discarded, so the flush below has nothing to send.
            rig.session->send(down());
            co_await rig.session->flush();
            EXPECT_FALSE(rig.session->controlling.get());
            EXPECT_FALSE(rig.session->isPumping());
            EXPECT_TRUE(rig.clock->pendingWaits().empty());
            EXPECT_TRUE(rig.gateway->inputs.empty());
            EXPECT_EQ(rig.gateway->streams.size(), 1u);
            // EXPECT_EQ does not stop the script, and ASSERT_EQ cannot be used because its plain
            // `return` is not allowed in a coroutine. This check keeps the indexing below within
            // range.
            if (rig.gateway->streams.empty())
                co_return;
            EXPECT_EQ(rig.gateway->streams[0].first, StreamFrame{StreamFrame::KeyframeRequest{streamId}});
            EXPECT_EQ(rig.gateway->streams[0].second, "mac-ui");
        }},
    {"three moves leave one, move down move leave three", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            for (double x : {0.1, 0.2, 0.3})
                rig.session->send(move(x));
            // Consecutive moves collapse into the newest: 0.1 and 0.2 give way to 0.3.
            EXPECT_EQ(rig.session->pending(), (std::vector<InputEvent>{move(0.3)}));
            co_await rig.session->flush();
            // The press between the two moves keeps them apart; merging them would make the press
            // happen at the wrong place.
            for (const auto& event : {move(0.1), down(), move(0.2)})
                rig.session->send(event);
            EXPECT_EQ(rig.session->pending(), (std::vector<InputEvent>{move(0.1), down(), move(0.2)}));
        }},
    {"the 129th queued event stops control", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            // Downs and ups alternate because moves would merge and not fill the queue. There is
            // no co_await between the sends, so the pump, on the same strand, cannot empty it in
            // between.
            for (int index = 0; index < 128; ++index)
                rig.session->send(index % 2 == 0 ? down() : up());
            EXPECT_TRUE(rig.session->controlling.get());
            rig.session->send(down());
            EXPECT_FALSE(rig.session->controlling.get());
            EXPECT_FALSE(rig.session->isPumping());
            EXPECT_TRUE(rig.session->pending().empty());
            EXPECT_EQ(rig.session->error.get(), queueFull);
            // Once control has stopped, further events are dropped rather than queued.
            rig.session->send(down());
            EXPECT_TRUE(rig.session->pending().empty());
        }},
    {"with 24 acknowledgements outstanding the next flush stops control", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            // start() already sent one batch, so 23 more flushes bring the unacknowledged ones to
            // 24, which is still allowed.
            for (int batch = 1; batch < 24; ++batch)
                co_await rig.session->flush();
            EXPECT_EQ(rig.session->outstandingAcknowledgements(), 24u);
            EXPECT_TRUE(rig.session->controlling.get());
            co_await rig.session->flush();
            // The flush that finds 24 outstanding sends no batch of its own; it stops control and
            // cancels all 24.
            EXPECT_EQ(rig.gateway->inputs.size(), 24u);
            EXPECT_FALSE(rig.session->controlling.get());
            EXPECT_EQ(rig.session->error.get(), delayed);
            EXPECT_EQ(rig.gateway->cancelledCount(), 24u);
            EXPECT_EQ(rig.session->sequence(), 25u);
        }},
    {"an empty batch every 100 ms with a fresh proof", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            rig.gateway->acknowledge(0);
            // Set before the pump wakes, because the proof of the next batch is worked out from
            // the uptime at that moment.
            rig.uptime.value = 10.3;
            co_await rig.clock->advanceWhenPending(100ms);
            co_await until([&] { return rig.gateway->inputs.size() == 2; });
            for (std::size_t index = 0; index < 2; ++index) {
                SCOPED_TRACE(index);
                const auto& input = rig.gateway->inputs[index];
                EXPECT_EQ(input.origin, "mac-ui");
                EXPECT_EQ(input.name, "Mac");
                EXPECT_EQ(input.params.streamId, streamId);
                EXPECT_EQ(input.params.desktopID, "d-1");
                EXPECT_TRUE(input.params.events.empty());
                // A missing proof becomes an empty one, so the checks below fail instead of
                // reading an absent value.
                const auto lease = input.params.lease.value_or(AmbrelProtocol::InputLeaseProof{});
                EXPECT_EQ(lease.epoch, "e-1");
                EXPECT_EQ(lease.sequence, index + 1);
                // A proof expires 0.75 s after the host's estimated time. Batch 0 goes out at
                // uptime 10.2, host time 500.1, and expires at 500.85; batch 1 goes out 0.1 s
                // later and expires at 500.95.
                EXPECT_DOUBLE_EQ(lease.expiresUptime, index == 0 ? 500.1 + 0.75 : 500.1 + 0.1 + 0.75);
            }
            // Batch 0 was acknowledged above, so only batch 1 still counts.
            EXPECT_EQ(rig.session->outstandingAcknowledgements(), 1u);
        }},
    {"a late acknowledgement failure after control stopped changes nothing", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            for (int index = 0; index < 129; ++index)
                rig.session->send(index % 2 == 0 ? down() : up());
            // Batch 0 was cancelled when the queue overflowed, yet the fake can still fail it. The
            // first error must stay in place.
            rig.gateway->fail(0, RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The control event expired or arrived out of order."));
            co_await rig.session->flush();
            EXPECT_EQ(rig.session->error.get(), queueFull);
            EXPECT_FALSE(rig.session->controlling.get());
        }},
    {"an acknowledgement failure while in control stops it", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            rig.gateway->fail(0, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The control lease ended. Reopen the desktop."));
            co_await until([&] { return !rig.session->controlling.get(); });
            // The gateway's message is wrapped in the same way as the session's own reasons.
            EXPECT_EQ(rig.session->error.get(), "Remote control stopped: The control lease ended. Reopen the desktop. "
                                                "Video remains available. Reopen the desktop to control it.");
            EXPECT_EQ(rig.session->outstandingAcknowledgements(), 0u);
        }},
    {"two closes send one stop", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            co_await rig.session->close();
            co_await rig.session->close();
            // The stop names the stream by its id, desktop and the epoch given in the start's
            // answer.
            EXPECT_EQ(rig.link.stops, (std::vector<AmbrelProtocol::ScreenStreamRef>{{streamId, "d-1", "epoch-1"}}));
            EXPECT_TRUE(rig.link.streamHandlers.empty());
            EXPECT_TRUE(rig.link.eventHandlers.empty());
        }},
    {"a close during the start stops the answered stream", true,
        [](Rig& rig) -> asio::awaitable<void> {
            rig.link.hold = std::make_shared<Platform::OneShot<bool>>(rig.main);
            // The start cannot return until `hold` is resumed, so awaiting it here would keep the
            // script from ever reaching the close.
            auto started = startAside(rig);
            co_await until([&] { return !rig.link.starts.empty(); });
            co_await rig.session->close();
            // No stream id is known yet, so there is nothing to stop. The start itself sends the
            // stop once the answer arrives and it finds the session closed.
            EXPECT_TRUE(rig.link.stops.empty());
            rig.link.hold->resume(true);
            co_await started->wait();
            EXPECT_EQ(rig.link.stops, (std::vector<AmbrelProtocol::ScreenStreamRef>{{streamId, "d-1", "epoch-1"}}));
            EXPECT_FALSE(rig.session->streamID());
            EXPECT_FALSE(rig.session->controlling.get());
            EXPECT_FALSE(rig.session->connecting.get());
        }},
    {"screenStopped of stream 0 closes with its reason, another id is ignored", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            rig.link.deliver(stopped(8, "Another stream ended."));
            EXPECT_FALSE(rig.session->error.get());
            // Id 0 reaches the session although its stream is 7, while 8 above did not. The error
            // is set during the delivery, but the closing finishes later and has to be awaited.
            rig.link.deliver(stopped(0, "Proxy Disconnected"));
            EXPECT_EQ(rig.session->error.get(), "Proxy Disconnected");
            co_await until([&] { return rig.session->isClosed(); });
            EXPECT_EQ(rig.link.stops.size(), 1u);
        }},
    {"an inactive application closes a controlling session", true,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            rig.link.active = false;
            // The pump notices the inactive application when it wakes, so its 100 ms wait has to
            // run out first.
            co_await rig.clock->advanceWhenPending(100ms);
            co_await until([&] { return rig.session->isClosed(); });
            EXPECT_EQ(rig.link.stops.size(), 1u);
            EXPECT_FALSE(rig.session->error.get());
        }},
    {"an inactive application leaves a view-only session open", false,
        [](Rig& rig) -> asio::awaitable<void> {
            co_await rig.start();
            rig.link.active = false;
            // Advances without waiting for a pending wait, since a view-only session has no pump
            // to create one.
            rig.clock->advance(1s);
            EXPECT_FALSE(rig.session->isClosed());
            EXPECT_TRUE(rig.link.stops.empty());
        }},
};

} // namespace

TEST(RemoteScreenSession, FollowsTheStreamAndControlRules)
{
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            Rig rig(executor, row.leased);
            // The runner has two threads, so the script must run on the session's strand to read
            // and change its state without a race.
            co_await Platform::onStrand(rig.main, row.script(rig));
            co_await Platform::onStrand(rig.main, rig.finish());
        });
    }
}

TEST(RemoteScreenSession, AFailedStartClosesWithItsMessage)
{
    struct FailureCase {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string error;
        // Stop requests expected: 0 if the Proxy refused and no stream exists, 1 if the stream was
        // already answered when the start failed.
        std::size_t stops;
    };
    const FailureCase failures[] = {
        {"the Proxy refuses", [](Rig& rig) {
             rig.link.startFailure = RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy is not connected. Local execution is disabled.");
         }, "Proxy is not connected. Local execution is disabled.", 0},
        {"a lease longer than 2 s", [](Rig& rig) { rig.link.answer.inputLease->duration = 2.5; },
            "Invalid desktop control timing. Reopen the desktop.", 1},
        {"a lease of no time", [](Rig& rig) { rig.link.answer.inputLease->duration = 0; },
            "Invalid desktop control timing. Reopen the desktop.", 1},
        {"the keyframe request fails", [](Rig& rig) {
             rig.gateway->streamFailure = RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy connection changed.");
         }, "Proxy connection changed.", 1},
    };
    for (const FailureCase& row : failures) {
        SCOPED_TRACE(row.name);
        TestSupport::runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            // Always leased, because two rows change the duration through `inputLease->`, which
            // needs a lease to be present.
            Rig rig(executor, true);
            row.arrange(rig);
            // A failed start does not throw to its caller; the message ends up in `error`, and the
            // session is already closed on return.
            co_await Platform::onStrand(rig.main, rig.session->start());
            EXPECT_TRUE(rig.session->isClosed());
            EXPECT_FALSE(rig.session->connecting.get());
            EXPECT_FALSE(rig.session->controlling.get());
            EXPECT_EQ(rig.session->error.get(), row.error);
            EXPECT_EQ(rig.link.stops.size(), row.stops);
            co_await Platform::onStrand(rig.main, rig.finish());
        });
    }
}

} // namespace RemoteScreenSessionTests
