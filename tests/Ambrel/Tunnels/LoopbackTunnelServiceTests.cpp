/*
 * Drives a LoopbackTunnelService against servers on this computer and checks what it tells the
 * other side. Tests run open, write, end and close on the service's strand; whatever the server
 * answers comes back through two callbacks into the Recorder. The service's coroutines fill the
 * Recorder while the test reads it, so its event list is guarded by a mutex. A test usually waits
 * for the event it expects last and then compares the whole sequence.
 */
#include "Ambrel/Tunnels/LoopbackTunnelService.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Ambrel/Tunnels/TunnelTestSupport.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace LoopbackTunnelServiceTests {

using namespace Ambrel::Tunnels;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::StreamFrame;
using TunnelTestSupport::FixtureServer;
using TunnelTestSupport::ThreadedContext;

namespace {

// Plays the application's side: records every frame and closing in arrival order as text,
// "peer/id data <bytes>", "peer/id end", "peer/id closed" or "peer/id closed: <reason>".
class Recorder {
public:
    LoopbackTunnelService::Send send()
    {
        // The lambda is no coroutine itself; it hands on the awaitable of record(), which takes
        // its arguments by value. They live in that coroutine's frame, so nothing dangles once the
        // lambda has returned. The Recorder itself must outlive the service.
        return [this](std::string peer, StreamFrame frame) { return record(std::move(peer), std::move(frame)); };
    }
    LoopbackTunnelService::Closed closed()
    {
        return [this](std::string peer, std::uint32_t tunnelId, std::optional<std::string> reason) {
            return recordClosed(std::move(peer), tunnelId, std::move(reason));
        };
    }

    // The events with the bytes of consecutive data frames of one tunnel joined, since the
    // server's writes may arrive split or together.
    std::vector<std::string> joined()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> events;
        for (const auto& event : events_) {
            const std::size_t data = event.find(" data ");
            // Joins only onto the event directly before and only when peer and id match: "phone/1
            // data pi" and "phone/1 data ng" become "phone/1 data ping", while an event of another
            // tunnel in between keeps them apart. The 6 is the length of " data ".
            if (data != std::string::npos && !events.empty() && events.back().starts_with(event.substr(0, data + 6)))
                events.back() += event.substr(data + 6);
            else
                events.push_back(event);
        }
        return events;
    }

    // Waits until an event containing `text` has arrived; false when none comes in a generous
    // time.
    bool waitFor(const std::string& text)
    {
        std::unique_lock lock(mutex_);
        // Events that arrived before the call count too, so a fast server cannot be missed. The
        // text is looked for within single events, not in the joined form, so words split over two
        // frames do not match.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const auto& event) {
                return event.find(text) != std::string::npos;
            });
        });
    }

    // Looks without waiting, so that a loop can ask after every write. Matches closings with and
    // without a reason.
    bool hasClosing()
    {
        std::lock_guard lock(mutex_);
        return std::any_of(events_.begin(), events_.end(), [](const auto& event) {
            return event.find(" closed") != std::string::npos;
        });
    }

    // Read without the mutex, so set it before the first open.
    bool failSends = false;

private:
    asio::awaitable<void> record(std::string peer, StreamFrame frame)
    {
        // Throws before add(), so a frame that could not be sent leaves no event.
        if (failSends)
            throw std::runtime_error("link down");
        if (const auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value))
            add(peer + "/" + std::to_string(data->tunnelId) + " data " + data->data.toString());
        else if (const auto* end = std::get_if<StreamFrame::TunnelEnd>(&frame.value))
            add(peer + "/" + std::to_string(end->tunnelId) + " end");
        else
            add("unexpected frame");
        co_return;
    }

    asio::awaitable<void> recordClosed(std::string peer, std::uint32_t tunnelId, std::optional<std::string> reason)
    {
        add(peer + "/" + std::to_string(tunnelId) + " closed" + (reason ? ": " + *reason : ""));
        co_return;
    }

    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class LoopbackTunnelServiceTest : public ::testing::Test {
protected:
    // An error thrown by the service's coroutine comes out of this call, which is how a test sees
    // a refused open.
    void open(const std::string& peer, std::uint32_t id, std::int64_t port)
    {
        context.call(service->strand(), service->open(peer, id, port));
    }
    void write(const std::string& peer, std::uint32_t id, std::string_view text)
    {
        context.call(service->strand(), service->write(peer, id, Foundation::Bytes::fromString(text)));
    }

    // The order of these members matters: they are destroyed in reverse, so the recorder, whose
    // address both callbacks hold, goes last, after the service and the context that runs it.
    Recorder recorder;
    ThreadedContext context;
    std::shared_ptr<LoopbackTunnelService> service
        = LoopbackTunnelService::create(context.executor(), recorder.send(), recorder.closed());
};

TEST_F(LoopbackTunnelServiceTest, ServerThatClosesGivesItsDataThenOneEndThenClosedWithoutReason)
{
    FixtureServer server("greet");
    open("phone", 7, server.port);
    // The closing comes last, so data and end are already recorded when the wait returns.
    ASSERT_TRUE(recorder.waitFor("closed"));
    EXPECT_EQ(recorder.joined(),
        (std::vector<std::string>{"phone/7 data hello\nworld\n", "phone/7 end", "phone/7 closed"}));
}

TEST_F(LoopbackTunnelServiceTest, AfterEndTheServerReadsEndOfFileAndItsLaterOutputArrives)
{
    FixtureServer server("echo");
    open("phone", 1, server.port);
    write("phone", 1, "ping");
    // Waiting for the echo first proves that the tunnel carried data both ways before the end. The
    // text the server sends after the end then joins onto it as "pingafter end".
    ASSERT_TRUE(recorder.waitFor("data ping"));
    context.call(service->strand(), service->end("phone", 1));
    ASSERT_TRUE(recorder.waitFor("closed"));
    EXPECT_EQ(recorder.joined(),
        (std::vector<std::string>{"phone/1 data pingafter end\n", "phone/1 end", "phone/1 closed"}));
}

TEST_F(LoopbackTunnelServiceTest, ReachesServerListeningOnIPv6LoopbackOnly)
{
    if (!TunnelTestSupport::hasIPv6Loopback())
        GTEST_SKIP() << "This computer has no IPv6 loopback address (::1).";
    FixtureServer server("echo", true);
    // Only a port is given, as for the IPv4 servers, so finding the right loopback address is the
    // service's work.
    open("phone", 1, server.port);
    write("phone", 1, "six");
    EXPECT_TRUE(recorder.waitFor("phone/1 data six"));
    context.call(service->strand(), service->close("phone", 1));
}

TEST_F(LoopbackTunnelServiceTest, RefusesBadPortsAndPortsNobodyListensOn)
{
    const TestSupport::ClosedPort closed; // Held, so no other program can take it meanwhile.
    const std::int64_t freePort = closed.port();
    struct Case {
        std::int64_t port;
        RPCErrorInfo expected;
    };
    // 0 and 65536 lie just outside the valid range of 1 to 65535. The port travels as a 64-bit
    // number, so 65536 reaches the check as it is instead of wrapping to 0 in 16 bits.
    const Case cases[] = {
        {0, {RPCErrorInfo::Code::Invalid, "Invalid port"}},
        {65536, {RPCErrorInfo::Code::Invalid, "Invalid port"}},
        {freePort, {RPCErrorInfo::Code::Unavailable,
                       "Couldn't connect to :" + std::to_string(freePort) + ": Connection refused"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.port);
        try {
            open("phone", 1, testCase.port);
            ADD_FAILURE() << "opened";
        } catch (const RPCErrorInfo& error) {
            EXPECT_EQ(error, testCase.expected);
        }
    }
    // A refused open is reported by the exception alone, with no closing event on top.
    EXPECT_TRUE(recorder.joined().empty());
}

TEST_F(LoopbackTunnelServiceTest, ReopeningReplacesSilentlyAndOtherPeersKeepTheirTunnels)
{
    FixtureServer server("echo");
    // Peer and id together name a tunnel: the laptop's 1 stands beside the phone's 1, and only the
    // third open replaces something.
    open("phone", 1, server.port);
    open("laptop", 1, server.port);
    open("phone", 1, server.port);
    write("phone", 1, "a");
    ASSERT_TRUE(recorder.waitFor("phone/1 data a"));

    context.call(service->strand(), service->closeTunnels("phone"));
    // A write to a tunnel that is gone neither throws nor gives an event.
    write("phone", 1, "lost");
    write("laptop", 1, "b");
    ASSERT_TRUE(recorder.waitFor("laptop/1 data b"));
    context.call(service->strand(), service->close("laptop", 1));
    write("laptop", 1, "lost");

    // Nothing told either peer of a closing: replacing and closing are silent.
    EXPECT_EQ(recorder.joined(), (std::vector<std::string>{"phone/1 data a", "laptop/1 data b"}));
}

TEST_F(LoopbackTunnelServiceTest, FailedRelayFinishesTheTunnel)
{
    FixtureServer server("greet");
    // Set before opening, because this server talks first and its greeting is the send that fails.
    // The expected reason is the service's own text, not the "link down" of the exception.
    recorder.failSends = true;
    open("phone", 3, server.port);
    ASSERT_TRUE(recorder.waitFor("closed"));
    EXPECT_EQ(recorder.joined(), (std::vector<std::string>{"phone/3 closed: ambrel send failed"}));
}

TEST_F(LoopbackTunnelServiceTest, ServerThatDoesNotReadIsFinishedOnceTheQueueIsFull)
{
    FixtureServer server("stall");
    open("phone", 1, server.port);
    const std::string chunk(64 * 1024, 'x');
    std::size_t fed = 0;
    // Feeds at most 1024 chunks of 64 KiB, so a service that kept accepting data would fail the
    // test instead of looping forever.
    while (fed < 64 * 1024 * 1024 && !recorder.hasClosing()) {
        write("phone", 1, chunk);
        fed += chunk.size();
    }
    EXPECT_EQ(recorder.joined(),
        (std::vector<std::string>{"phone/1 closed: The local server is not reading fast enough."}));
    // The queue must take its full limit before the tunnel is given up, so more than that was fed;
    // less than 64 MiB shows that the closing ended the loop, not the bound.
    EXPECT_GT(fed, LoopbackTunnelService::maxUnwrittenBytes);
    EXPECT_LT(fed, 64u * 1024 * 1024);
}

} // namespace

} // namespace LoopbackTunnelServiceTests
