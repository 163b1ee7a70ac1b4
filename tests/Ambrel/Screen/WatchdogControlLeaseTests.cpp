/*
 * Checks when a control lease is granted, renewed, refused and ended, and that ending it lets go
 * of held keys. Each test builds a `Host`, which puts the lease over a real `XTestInputService`
 * writing to a recording injector, so key releases show up in the injector's log. A grant's epoch
 * goes into the proof of every batch, with a sequence number and an expiry. Time passes only when
 * a test moves `uptime`; the watchdog's waits hang on the separate `waitClock`, so most tests
 * lapse a lease without the watchdog running.
 */
#include "Ambrel/Screen/WatchdogControlLease.hpp"
#include "Ambrel/Screen/XTestInputService.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/UUIDText.hpp"
#include "ManualWaitClock.hpp"
#include "RecordingInputInjector.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace WatchdogControlLeaseTests {

namespace {

using Ambrel::Screen::WatchdogControlLease;
using Ambrel::Screen::XTestInputService;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::InputLeaseProof;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenInputParams;
using AmbrelProtocol::ScreenTarget;
using testing::ElementsAre;
using namespace std::chrono_literals;

// A lease that lapsed by time is refused with this same message but the code Unavailable, so the
// code is what tells the two apart.
const RPCErrorInfo leaseEnded{RPCErrorInfo::Code::Forbidden, "The control lease ended. Reopen the desktop."};
const RPCErrorInfo outOfOrder{
    RPCErrorInfo::Code::Invalid, "The control event expired or arrived out of order."};
constexpr std::uint32_t stream = 7;

InputEvent keyDown(std::uint16_t code) { return {InputEvent::Key{code, true, 0}}; }

// A lease over the input service of a recording desktop, on the strand of `executor`.
struct Host {
    std::shared_ptr<TestSupport::RecordingInputInjector> injector
        = std::make_shared<TestSupport::RecordingInputInjector>();
    // The service and the lease both keep a pointer to this member, so a `Host` must stay where it
    // was built. Being declared before `lease`, it is also destroyed after it.
    TestSupport::ManualUptimeClock uptime;
    std::shared_ptr<TestSupport::ManualWaitClock> waitClock = std::make_shared<TestSupport::ManualWaitClock>();
    Platform::Strand strand;
    std::shared_ptr<WatchdogControlLease> lease;

    explicit Host(asio::any_io_executor executor)
        : strand(asio::make_strand(std::move(executor)))
    {
        // `send` aims its batches at display 1, so the recording desktop needs an entry under that
        // id.
        injector->displays[1] = {0, 0, 100, 100};
        auto input = std::make_shared<XTestInputService>(
            XTestInputService::Options{injector, {}, {}, [] { return std::optional(false); }, &uptime});
        lease = WatchdogControlLease::create(strand, WatchdogControlLease::Options{input, &uptime, waitClock});
    }

    // The expiry counts from the clock at the time of the call: at 100 the proof runs out at
    // 100.75. Move `uptime` before building a batch, not after, if the proof is to be fresh.
    ScreenInputParams batch(const AmbrelProtocol::InputLease& grant, std::uint64_t sequence,
        std::vector<InputEvent> events = {}, std::uint32_t streamId = stream) const
    {
        return ScreenInputParams{
            streamId, std::move(events), InputLeaseProof{grant.epoch, sequence, uptime.time + 0.75}, std::nullopt};
    }

    // Turns a refusal into a value to compare; nullopt means the batch was accepted. Other
    // exceptions pass through and fail the test.
    std::optional<RPCErrorInfo> send(const ScreenInputParams& params, const std::string& peer = "A")
    {
        try {
            lease->input(params, peer, ScreenTarget::display(1));
            return std::nullopt;
        } catch (const RPCErrorInfo& error) {
            return error;
        }
    }
};

// Waits on a real timer, giving the executor back between checks so that other coroutines can make
// the condition true. It has no deadline of its own.
asio::awaitable<void> pollUntil(std::function<bool()> done)
{
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (!done()) {
        poll.expires_after(1ms);
        co_await poll.async_wait(asio::use_awaitable);
    }
}

} // namespace

TEST(WatchdogControlLease, ReplayedProofEndsControlAndReleasesHeldKeys)
{
    asio::io_context context;
    Host host(context.get_executor());
    const auto grant = host.lease->acquire("A", stream);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->duration, 1.0);
    EXPECT_EQ(grant->uptime, 100);
    EXPECT_TRUE(Foundation::isUUIDText(grant->epoch));
    // The epoch is a UUID in upper-case hex digits.
    EXPECT_EQ(grant->epoch.find_first_of("abcdef"), std::string::npos);

    // Code 0 is a key like the others: it has to be held and released too.
    EXPECT_EQ(host.send(host.batch(*grant, 1, {keyDown(12), keyDown(0)})), std::nullopt);
    EXPECT_THAT(host.injector->log, ElementsAre("key 12 down", "key 0 down"));
    // Sequence 1 was spent by the batch before. This one carries no events, so the proof alone
    // ends the lease.
    EXPECT_EQ(host.send(host.batch(*grant, 1)), outOfOrder);
    EXPECT_EQ(host.lease->owner(), std::nullopt);
    EXPECT_FALSE(host.lease->watchdogRunning());
    EXPECT_THAT(host.injector->log, ElementsAre("key 12 down", "key 0 down", "key 0 up", "key 12 up"));
    // Sequence 2 would have been next in order, but there is no lease left to match it.
    EXPECT_EQ(host.send(host.batch(*grant, 2)), leaseEnded);
}

TEST(WatchdogControlLease, RejectedBatchesEndControl)
{
    struct Case {
        std::string name;
        // Takes the host by mutable reference because a case may move the clock before it builds
        // its batch.
        std::function<ScreenInputParams(Host&, const AmbrelProtocol::InputLease&)> batch;
        RPCErrorInfo error;
    };
    const std::vector<Case> cases{
        {"129 events",
            [](Host& host, const auto& grant) {
                return host.batch(grant, 1, std::vector<InputEvent>(129, InputEvent{InputEvent::Focus{}}));
            },
            {RPCErrorInfo::Code::Invalid, "Too many input events."}},
        {"expiry more than 2 s ahead",
            [](Host& host, const auto& grant) {
                auto params = host.batch(grant, 1);
                params.lease->expiresUptime = host.uptime.time + 2.01;
                return params;
            },
            outOfOrder},
        {"no proof",
            [](Host& host, const auto& grant) {
                auto params = host.batch(grant, 1);
                params.lease.reset();
                return params;
            },
            outOfOrder},
        {"lease lapsed",
            [](Host& host, const auto& grant) {
                // The batch is built after the clock moves, so its proof is good until 101.75 and
                // only the lapsed lease can be the reason for the refusal.
                host.uptime.time += 1.0;
                return host.batch(grant, 1);
            },
            {RPCErrorInfo::Code::Unavailable, "The control lease ended. Reopen the desktop."}},
    };
    for (const auto& c : cases) {
        asio::io_context context;
        Host host(context.get_executor());
        auto grant = host.lease->acquire("A", stream);
        ASSERT_TRUE(grant);
        // A key held by an earlier batch of the same lease.
        host.lease->input(host.batch(*grant, 1, {keyDown(3)}), "A", ScreenTarget::display(1));
        auto params = c.batch(host, *grant);
        // The held key used up sequence 1. Without this the cases would be refused as replays
        // rather than for their own fault.
        if (params.lease)
            params.lease->sequence = 2;
        EXPECT_EQ(host.send(params), c.error) << c.name;
        EXPECT_EQ(host.lease->owner(), std::nullopt) << c.name;
        EXPECT_EQ(host.injector->log.back(), "key 3 up") << c.name;
    }
}

TEST(WatchdogControlLease, AnotherDeviceWaitsForTheLeaseToLapse)
{
    asio::io_context context;
    Host host(context.get_executor());
    const auto grant = host.lease->acquire("A", stream);
    ASSERT_TRUE(grant);
    host.uptime.time += 0.5;
    // A batch without events still renews the lease: it now runs from 100.5, so at 101.4 device B
    // is refused although 1.4 seconds have passed since the grant.
    ASSERT_EQ(host.send(host.batch(*grant, 1)), std::nullopt);

    host.uptime.time += 0.9;
    EXPECT_EQ(host.lease->acquire("B", 8), std::nullopt);
    EXPECT_EQ(host.lease->owner(), "A");
    // The watchdog has not run: a full second without a batch is enough by itself.
    host.uptime.time += 0.1;
    const auto granted = host.lease->acquire("B", 8);
    ASSERT_TRUE(granted);
    EXPECT_NE(granted->epoch, grant->epoch);
    EXPECT_EQ(host.lease->owner(), "B");
}

TEST(WatchdogControlLease, OwnerReplacesItsLeaseAndOldProofsFail)
{
    asio::io_context context;
    Host host(context.get_executor());
    const auto first = host.lease->acquire("A", stream);
    const auto second = host.lease->acquire("A", stream);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->epoch, second->epoch);
    // Peer and stream match the second lease and only the epoch is old, hence the proof error and
    // not `leaseEnded`.
    EXPECT_EQ(host.send(host.batch(*first, 1)), outOfOrder);
}

TEST(WatchdogControlLease, OtherStreamsAndDevicesDoNotTouchTheLease)
{
    asio::io_context context;
    Host host(context.get_executor());
    const auto grant = host.lease->acquire("A", stream);
    ASSERT_TRUE(grant);
    ASSERT_EQ(host.send(host.batch(*grant, 1, {keyDown(4)})), std::nullopt);

    // A wrong stream or device is turned away without spending the sequence number, which is why 2
    // is still accepted below.
    EXPECT_EQ(host.send(host.batch(*grant, 2, {}, stream + 1)), leaseEnded);
    EXPECT_EQ(host.send(host.batch(*grant, 2), "B"), leaseEnded);
    host.lease->release("B");
    EXPECT_EQ(host.lease->owner(), "A");
    EXPECT_EQ(host.send(host.batch(*grant, 2)), std::nullopt);

    host.lease->release("A");
    EXPECT_EQ(host.lease->owner(), std::nullopt);
    EXPECT_EQ(host.injector->log.back(), "key 4 up");
}

TEST(WatchdogControlLease, NoPermissionNoLease)
{
    asio::io_context context;
    Host host(context.get_executor());
    // Set after the service was built, so the permission has to be looked up when the lease is
    // asked for.
    host.injector->hasXTest = false;
    EXPECT_EQ(host.lease->acquire("A", stream), std::nullopt);
    EXPECT_FALSE(host.lease->watchdogRunning());
}

TEST(WatchdogControlLease, WatchdogReleasesHeldKeysOnceTheLeaseLapses)
{
    TestSupport::runOnThreads(3, [](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto host = std::make_shared<Host>(executor);
        // The host is passed by value so that the coroutine's own frame keeps it alive across its
        // suspensions.
        auto watching = [](std::shared_ptr<Host> host) -> asio::awaitable<void> {
            const auto grant = host->lease->acquire("A", stream);
            EXPECT_TRUE(grant);
            EXPECT_EQ(host->send(host->batch(*grant, 1, {keyDown(9)})), std::nullopt);

            // At 100.99 the lease has 0.01 seconds left. The watchdog is woken once, and its next
            // pending wait proves that it looked and went on; only then does the owner check mean
            // anything.
            host->uptime.time += 0.99;
            co_await host->waitClock->advanceWhenPending(50ms);
            co_await host->waitClock->untilPending(50ms);
            EXPECT_EQ(host->lease->owner(), "A");

            host->uptime.time += 0.02;
            co_await host->waitClock->advanceWhenPending(50ms);
            // Waking the watchdog doesn't mean it has finished, so the test waits for the owner to
            // go before it reads the log.
            co_await pollUntil([&host] { return !host->lease->owner(); });
            EXPECT_FALSE(host->lease->watchdogRunning());
            EXPECT_EQ(host->injector->log.back(), "key 9 up");
        };
        // The lease was created on this strand; running the test body there keeps its calls from
        // overlapping the lease's own work on the three threads.
        co_await Platform::onStrand(host->strand, watching(host));
    });
}

} // namespace WatchdogControlLeaseTests
