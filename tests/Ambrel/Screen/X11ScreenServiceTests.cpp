/*
 * Drives X11ScreenService over a fake screen source, and in some tests a fake display environment,
 * to check stream numbering, ownership by peer, first-frame timeouts, refusals and lock handling
 * without a display server. ServiceFixture builds the service and records what its send and
 * stopped callbacks receive; its helpers run their calls on the service's strand. FakeSource keeps
 * a record of each capture, through which a test pushes frames, ends the capture or sees that the
 * service has let go of it. Values set on the fixture must be in place before make(), and the
 * starting and stopping helpers need the service it creates.
 */
#include "Ambrel/Screen/X11ScreenService.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "VideoPattern.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace X11ScreenServiceTests {

namespace {

using Ambrel::Screen::RemoteDisplayEnvironment;
using Ambrel::Screen::ScreenSource;
using Ambrel::Screen::X11ScreenService;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenStartParams;
using AmbrelProtocol::ScreenStartResult;
using AmbrelProtocol::ScreenTarget;
using AmbrelProtocol::StreamFrame;
using namespace std::chrono_literals;

// The fake source offers a display with this id and the fake environment names the same id as its
// own, which is how the service can tell that the two are one display.
constexpr std::uint32_t displayId = 7;
// These texts are compared in full, so a change of wording in the service has to be made here as
// well.
constexpr const char* noVideoFrame = "The desktop did not produce a video frame. Unlock the Proxy Mac and check "
                                     "Settings → Screen & Control. Refresh the display list before trying again.";
constexpr const char* endedWhileConnecting = "The screen stream ended while connecting. Refresh and try again.";
// Told to peers whose running streams are ended by a lock. A start refused because the console is
// already locked carries a different text, spelled out in the table of preconditions.
constexpr const char* lockedReason = "The remote Mac is locked. Unlock macOS and reopen Desktop.";

asio::awaitable<void> pause()
{
    // Gives the single thread back to the service for a moment; a loop that spun without awaiting
    // would keep it from ever making progress.
    asio::steady_timer timer(co_await asio::this_coro::executor, 2ms);
    co_await timer.async_wait(asio::use_awaitable);
}

// A desktop of one display whose captures deliver a frame only when the test pushes one, or
// at once on start while `framesOnStart` is set. Used on one thread.
class FakeSource : public ScreenSource {
public:
    // Shared between the test, through captures, and the Handle given to the service, so it can
    // still be inspected after the service has dropped the capture.
    struct Running {
        ScreenTarget target;
        SampleHandler onSample;
        StopHandler onStop;
        bool alive = true;
    };

    Content content(bool onScreenOnly) override
    {
        // Two displays are always present, 7 at 1512 by 982 and 8 at 800 by 600. Windows are
        // whatever the test has put in the list, filtered only when the caller asks for those on
        // screen.
        Content result{{{displayId, 1512, 982}, {8, 800, 600}}, {}};
        for (const auto& window : windows) {
            if (!onScreenOnly || window.isOnScreen)
                result.windows.push_back(window);
        }
        return result;
    }

    Platform::Image picture(const ScreenTarget& target) override
    {
        // Display 8 can be listed but not pictured, which lets a test check that a failing
        // thumbnail does not spoil the whole listing.
        if (target == ScreenTarget::display(8))
            throw std::runtime_error("No picture of display 8");
        // A 16 by 16 picture of four bytes a pixel, 1024 bytes in all, with rows of 64 bytes.
        const std::vector<std::uint8_t> pixels(16 * 16 * 4, 200);
        return *Platform::Image::fromBGRA(pixels, 16, 16, 16 * 4);
    }

    std::unique_ptr<Capture> startCapture(const ScreenTarget& target, std::int64_t, SampleHandler onSample,
        StopHandler onStop) override
    {
        auto running = std::make_shared<Running>(Running{target, std::move(onSample), std::move(onStop)});
        // Recorded before any frame is pushed, so the test can find the capture as soon as the
        // service has asked for it.
        captures.push_back(running);
        // The frame arrives while startCapture is still running, before the service holds the
        // Capture, so its sample handler must cope with being called that early.
        if (framesOnStart)
            pushFrame(*running);
        return std::make_unique<Handle>(running);
    }

    void pushFrame(Running& running)
    {
        // The picture uses the index before it is raised and the time uses it afterwards: the
        // first frame is picture 0 at 100 ms, the second picture 1 at 200 ms. The index is shared
        // by all captures, so times keep rising from one to the next.
        const auto pixels = pattern.frame(frameIndex);
        // The handler gets a pointer to this local, valid only until it returns. Rows are 64 * 4 =
        // 256 bytes.
        const Platform::Desktop::H264Encoder::Frame frame{pixels, 64, 48, 64 * 4};
        running.onSample(frameComplete, &frame,
            std::chrono::steady_clock::time_point(std::chrono::milliseconds(100 * ++frameIndex)));
    }

    std::vector<Window> windows;
    // In the order of their start and never removed, so captures[0] remains the first one after it
    // has ended.
    std::vector<std::shared_ptr<Running>> captures;
    bool framesOnStart = true;

private:
    // The service owns this object, and destroying it is what ends a capture. The flag it clears
    // on the way out is how tests learn that the service really released it.
    struct Handle : Capture {
        explicit Handle(std::shared_ptr<Running> running)
            : running(std::move(running))
        {
        }
        ~Handle() override { running->alive = false; }
        std::shared_ptr<Running> running;
    };

    // Its size has to match the 64 by 48 given with each frame in pushFrame.
    TestSupport::MovingPattern pattern{64, 48};
    int frameIndex = 0;
};

// A virtual display that is enabled but becomes ready only when rebuilt, and then makes the
// source deliver frames.
class FakeEnvironment : public RemoteDisplayEnvironment {
public:
    // Keeps a plain reference to the source, which must therefore outlive the environment.
    FakeEnvironment(asio::any_io_executor executor, FakeSource& source, bool readyAfterForce)
        : strand_(asio::make_strand(std::move(executor)))
        , source_(source)
        , readyAfterForce_(readyAfterForce)
    {
    }

    const Platform::Strand& strand() const override { return strand_; }
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    std::optional<std::uint32_t> displayID() const override { return displayId; }
    asio::awaitable<void> refresh(bool force) override
    {
        // An unforced refresh changes nothing. A forced one is counted and sets both readiness and
        // the source's framesOnStart to the value chosen by the test, so captures started
        // afterwards deliver a frame only if the rebuild worked.
        if (force) {
            ++forcedRefreshes;
            ready_ = readyAfterForce_;
            source_.framesOnStart = ready_;
        }
        co_return;
    }
    bool isReady() const override { return ready_; }
    std::string status() const override { return ""; }
    // Observers are dropped, so a change of readiness is seen only by asking isReady().
    void addStatusObserver(std::function<void()>) override {}

    int forcedRefreshes = 0;

private:
    Platform::Strand strand_;
    FakeSource& source_;
    bool readyAfterForce_;
    bool ready_ = false;
};

// Compared as a whole, so a matcher checks peer, stream and reason together.
struct Notice {
    std::string peer;
    std::uint32_t streamId = 0;
    std::string reason;
    bool operator==(const Notice&) const = default;
};

// The service over the fake source on one context, with what it sent and told recorded.
struct ServiceFixture {
    explicit ServiceFixture(asio::any_io_executor executor)
        : executor(executor)
    {
    }

    // Source, callbacks and timings always come from the fixture and replace what the caller put
    // in the options; the environment and the precondition hooks pass through as given. The
    // callbacks capture the fixture, which must stay in place while the service is working.
    std::shared_ptr<X11ScreenService> make(X11ScreenService::Options options = {})
    {
        options.source = source;
        options.send = [this](std::string peer, StreamFrame frame) -> asio::awaitable<void> {
            sent.emplace_back(std::move(peer), std::move(frame));
            co_return;
        };
        options.stopped = [this](std::string peer, std::uint32_t streamId, std::string reason) -> asio::awaitable<void> {
            notices.push_back(Notice{std::move(peer), streamId, std::move(reason)});
            co_return;
        };
        // A test's own lock check is kept. Otherwise the check reads the fixture's field each time
        // it is called, so a test can lock the console while streams are running.
        if (!options.consoleLocked)
            options.consoleLocked = [this] { return locked; };
        // Copied here, so changing the field after make() has no effect on the service.
        options.firstFrameTimeout = firstFrameTimeout;
        options.lockCheckInterval = 5ms;
        service = X11ScreenService::create(executor, std::move(options));
        return service;
    }

    asio::awaitable<ScreenStartResult> start(std::string peer, ScreenTarget target = ScreenTarget::display(displayId))
    {
        // Asks for a width of 320; the heights the tests expect follow from that and the shape of
        // the target.
        ScreenStartParams params{target, 30, 320, 0.5, std::nullopt, std::nullopt};
        asio::awaitable<ScreenStartResult> starting = Platform::onStrand(service->strand(),
            service->start(std::move(peer), std::move(params)));
        co_return co_await std::move(starting);
    }

    asio::awaitable<RPCErrorInfo> startFailure(std::string peer, ScreenTarget target = ScreenTarget::display(displayId))
    {
        // Only an RPCErrorInfo counts as the expected failure; any other exception passes through
        // to the test. A start that succeeds marks the test as failed and yields a default error.
        try {
            asio::awaitable<ScreenStartResult> starting = start(std::move(peer), target);
            co_await std::move(starting);
        } catch (const RPCErrorInfo& error) {
            co_return error;
        }
        ADD_FAILURE() << "the start succeeded";
        co_return RPCErrorInfo{};
    }

    asio::awaitable<std::optional<ScreenTarget>> target(std::uint32_t id, std::string peer)
    {
        // Yields the stream's target only if the stream is running and belongs to this peer,
        // otherwise an empty optional.
        asio::awaitable<std::optional<ScreenTarget>> looking = Platform::onStrand(service->strand(),
            service->streamTarget(id, std::move(peer)));
        co_return co_await std::move(looking);
    }

    asio::awaitable<void> stop(std::uint32_t id)
    {
        asio::awaitable<void> stopping = Platform::onStrand(service->strand(), service->stop(id, "stopped", false));
        co_await std::move(stopping);
    }

    asio::awaitable<void> stopAll(std::string peer)
    {
        asio::awaitable<void> stopping = Platform::onStrand(service->strand(), service->stopStreams(std::move(peer)));
        co_await std::move(stopping);
    }

    // The keyframe flags of the video frames sent so far.
    std::vector<bool> sentKeyframes() const
    {
        // Format messages are skipped and the frames of all peers are mixed, so the flags can be
        // read as one stream's history only while a single peer is streaming.
        std::vector<bool> result;
        for (const auto& [peer, frame] : sent) {
            if (const auto* video = std::get_if<StreamFrame::VideoFrame>(&frame.value))
                result.push_back(video->keyframe);
        }
        return result;
    }

    asio::any_io_executor executor;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<X11ScreenService> service;
    std::vector<std::pair<std::string, StreamFrame>> sent;
    std::vector<Notice> notices;
    // Empty means that the state is unknown, which does not stop a start; only true counts as
    // locked.
    std::optional<bool> locked;
    // Short, so that the cases which never get a frame end quickly.
    std::chrono::nanoseconds firstFrameTimeout = 50ms;
};

ScreenSource::Window window(std::uint32_t id, double width, double height, std::optional<std::int64_t> pid = 4242)
{
    // By default the window is on screen, in the normal layer and owned by a foreign process id,
    // so a large enough one qualifies for the list. Tests spoil one property at a time to have it
    // left out.
    return ScreenSource::Window{id, "Fixture", std::nullopt, "window " + std::to_string(id),
        AmbrelProtocol::Rect{10, 20, width, height}, true, true, pid};
}

} // namespace

TEST(X11ScreenService, StartsReplacesAndLooksUpStreamsPerPeer)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        fixture.make();
        const auto first = co_await fixture.start("phone");
        EXPECT_EQ(first.streamId, 1u);
        EXPECT_EQ(first.codec, "h264");
        EXPECT_EQ(first.width, 320);
        // 320 * 982 / 1512 is about 207.8, and the expected height is the even number 206 below
        // it.
        EXPECT_EQ(first.height, 206);
        const auto other = co_await fixture.start("laptop");
        EXPECT_EQ(co_await fixture.target(first.streamId, "phone"), ScreenTarget::display(displayId));
        EXPECT_EQ(co_await fixture.target(first.streamId, "laptop"), std::nullopt);

        // A second start of the same peer ends the first one silently; the other peer's runs on.
        const auto second = co_await fixture.start("phone");
        // Ids are handed out across all peers: the phone got 1, the laptop 2, and the phone's
        // second start 3. Here the matching captures sit at index id - 1.
        EXPECT_EQ(second.streamId, 3u);
        EXPECT_EQ(co_await fixture.target(first.streamId, "phone"), std::nullopt);
        EXPECT_FALSE(fixture.source->captures[0]->alive);
        EXPECT_TRUE(fixture.source->captures[1]->alive);
        EXPECT_EQ(co_await fixture.target(other.streamId, "laptop"), ScreenTarget::display(displayId));

        // A failing start still ends the peer's running stream.
        const auto failure = co_await fixture.startFailure("phone", ScreenTarget::display(99));
        EXPECT_EQ(failure, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Can't find this display"));
        // Index 2 is the phone's second stream. It is gone although the display 99 asked for does
        // not exist, so the old stream is ended without waiting for the new one to succeed.
        EXPECT_FALSE(fixture.source->captures[2]->alive);

        co_await fixture.stopAll("laptop");
        EXPECT_FALSE(fixture.source->captures[1]->alive);
        // Streams that were replaced or stopped on request end without a notice.
        EXPECT_TRUE(fixture.notices.empty());
        // The phone lost its stream to the failed start and the laptop's was stopped, so no stream
        // is left to watch the lock for.
        EXPECT_FALSE(fixture.service->lockMonitorRunning());
    });
}

TEST(X11ScreenService, KeyframesOnlyForTheOwnerAndIdentifiersWrap)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        fixture.make();
        // The largest 32-bit value, so the next id has to wrap.
        fixture.service->setNextStreamId(4294967295u);
        const auto stream = co_await fixture.start("phone");
        EXPECT_EQ(stream.streamId, 4294967295u);
        // The record is held by a shared pointer in captures, so this reference stays valid when
        // later starts make that list grow.
        auto& capture = *fixture.source->captures.back();
        // One frame at a time, so that the sender never has to drop one.
        auto deliver = [&]() -> asio::awaitable<void> {
            // Counted before the push, so the loop ends only when this very frame has gone through
            // the encoder and the sender.
            const std::size_t before = fixture.sentKeyframes().size();
            fixture.source->pushFrame(capture);
            while (fixture.sentKeyframes().size() == before)
                co_await pause();
        };
        // Waits for the frame that the source delivered at the start, so that it is not mistaken
        // for the first one pushed below.
        while (fixture.sentKeyframes().empty())
            co_await pause();
        co_await deliver();
        asio::awaitable<void> asking = Platform::onStrand(fixture.service->strand(),
            fixture.service->requestKeyframe(stream.streamId, "laptop"));
        co_await std::move(asking);
        co_await deliver();
        asking = Platform::onStrand(fixture.service->strand(), fixture.service->requestKeyframe(stream.streamId, "phone"));
        co_await std::move(asking);
        co_await deliver();
        // The flags in order: the frame from the start, a plain one, the one after the laptop's
        // request, which is ignored because the stream is not the laptop's, and the one after the
        // phone's own request.
        EXPECT_THAT(fixture.sentKeyframes(), testing::ElementsAre(true, false, false, true));
        EXPECT_TRUE(std::holds_alternative<StreamFrame::VideoFormat>(fixture.sent.front().second.value));

        // After 4294967295 comes 1; the id 0 is skipped.
        EXPECT_EQ((co_await fixture.start("laptop")).streamId, 1u);
        co_await fixture.stopAll("phone");
        co_await fixture.stopAll("laptop");
    });
}

TEST(X11ScreenService, StartsThatGetNoFirstFrame)
{
    struct Case {
        std::string name;
        bool withEnvironment;
        bool readyAfterForce;
        std::optional<std::string> error;
        std::size_t captures;
        int forcedRefreshes;
    };
    // Without an environment the start gives up after one capture. With one, it forces a single
    // rebuild, and tries a second capture only if the display is ready afterwards.
    const std::vector<Case> cases{
        {"no virtual display", false, false, noVideoFrame, 1, 0},
        {"virtual display stays down", true, false, noVideoFrame, 1, 1},
        {"virtual display comes up when rebuilt", true, true, std::nullopt, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::runToEnd([&c](asio::any_io_executor executor) -> asio::awaitable<void> {
            ServiceFixture fixture(executor);
            fixture.source->framesOnStart = false;
            // Held outside the options because they are moved into the service, while the refresh
            // counter is read at the end.
            std::shared_ptr<FakeEnvironment> environment;
            X11ScreenService::Options options;
            if (c.withEnvironment) {
                environment = std::make_shared<FakeEnvironment>(executor, *fixture.source, c.readyAfterForce);
                options.environment = environment;
            }
            fixture.make(std::move(options));
            if (c.error) {
                const auto failure = co_await fixture.startFailure("phone");
                EXPECT_EQ(failure, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, *c.error));
            } else {
                const auto stream = co_await fixture.start("phone");
                // Each attempt takes an id of its own: 1 went to the capture that timed out, 2 to
                // the one after the rebuild.
                EXPECT_EQ(stream.streamId, 2u);
                co_await fixture.stop(stream.streamId);
            }
            EXPECT_EQ(fixture.source->captures.size(), c.captures);
            // The capture that never delivered must be released in the failing cases as well as in
            // the one that recovers.
            EXPECT_FALSE(fixture.source->captures.front()->alive);
            EXPECT_EQ(environment ? environment->forcedRefreshes : 0, c.forcedRefreshes);
            EXPECT_FALSE(fixture.service->lockMonitorRunning());
        });
    }
}

TEST(X11ScreenService, StreamStoppedWhileWaitingForItsFirstFrame)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        fixture.source->framesOnStart = false;
        // Long enough that only the stop can end the wait.
        fixture.firstFrameTimeout = 60s;
        fixture.make();
        std::optional<RPCErrorInfo> failure;
        // Started on the side, since awaiting it here would leave nobody to stop the stream while
        // it waits. The handler writes to a local of this coroutine, which stays until the loop
        // below has seen the result.
        asio::co_spawn(executor, fixture.startFailure("phone"),
            [&failure](std::exception_ptr, RPCErrorInfo error) { failure = std::move(error); });
        // Once the capture exists, the start has come as far as waiting for its first frame.
        while (fixture.source->captures.empty())
            co_await pause();
        // The start has not returned its id yet, but the first stream of a new service is number
        // 1.
        co_await fixture.stop(1);
        while (!failure)
            co_await pause();
        EXPECT_EQ(failure, RPCErrorInfo(RPCErrorInfo::Code::Unavailable, endedWhileConnecting));
    });
}

TEST(X11ScreenService, CapturePreconditionsAndTargets)
{
    struct Case {
        std::string name;
        std::function<void(X11ScreenService::Options&)> configure;
        ScreenTarget target;
        RPCErrorInfo error;
    };
    // The first case's hook captures this by reference; it lives until the end of the test, after
    // the last case has run.
    const RPCErrorInfo disabled(RPCErrorInfo::Code::Unavailable, "Work runs on the Proxy.");
    const std::vector<Case> cases{
        {"local execution disabled",
            [&](X11ScreenService::Options& options) { options.requireLocalExecution = [&] { throw disabled; }; },
            ScreenTarget::display(displayId), disabled},
        {"client through a proxy",
            [](X11ScreenService::Options& options) { options.clientUsesProxy = [] { return true; }; },
            ScreenTarget::display(displayId),
            {RPCErrorInfo::Code::Forbidden, "Screen Recording permission hasn't been granted on the Mac"}},
        {"console locked",
            [](X11ScreenService::Options& options) { options.consoleLocked = [] { return std::optional(true); }; },
            ScreenTarget::display(displayId),
            {RPCErrorInfo::Code::Unavailable,
                "The remote Mac is locked. Unlock its macOS desktop, then reopen Desktop here."}},
        {"unknown window", [](X11ScreenService::Options&) {}, ScreenTarget::window(5),
            {RPCErrorInfo::Code::NotFound, "The window has closed"}},
    };
    // Each case is tried as a start and as a snapshot, and both must be refused with the same
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::runToEnd([&c](asio::any_io_executor executor) -> asio::awaitable<void> {
            ServiceFixture fixture(executor);
            X11ScreenService::Options options;
            c.configure(options);
            fixture.make(std::move(options));
            EXPECT_EQ(co_await fixture.startFailure("phone", c.target), c.error);
            try {
                asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> taking = Platform::onStrand(
                    fixture.service->strand(), fixture.service->snapshot(c.target, 800));
                co_await std::move(taking);
                ADD_FAILURE() << "the snapshot succeeded";
            } catch (const RPCErrorInfo& error) {
                EXPECT_EQ(error, c.error);
            }
            // The refusal has to come before the source is asked for a capture.
            EXPECT_TRUE(fixture.source->captures.empty());
        });
    }
}

TEST(X11ScreenService, LockedConsoleEndsEveryStreamWithANotice)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        fixture.make();
        const auto phone = co_await fixture.start("phone");
        const auto laptop = co_await fixture.start("laptop");
        // The monitor runs while there are streams and, as checked at the end, stops once the lock
        // has ended them all.
        EXPECT_TRUE(fixture.service->lockMonitorRunning());
        // An unknown state must not be taken for a locked one, so no peer may be told anything
        // yet.
        fixture.locked = std::nullopt;
        co_await pause();
        co_await pause();
        EXPECT_TRUE(fixture.notices.empty());
        // The service is not told of the change; it finds out at its next periodic check, every 5
        // ms here.
        fixture.locked = true;
        while (fixture.notices.size() < 2)
            co_await pause();
        EXPECT_THAT(fixture.notices,
            testing::UnorderedElementsAre(Notice{"phone", phone.streamId, lockedReason},
                Notice{"laptop", laptop.streamId, lockedReason}));
        EXPECT_FALSE(fixture.service->lockMonitorRunning());
    });
}

TEST(X11ScreenService, CaptureEndingByItselfNotifiesItsPeer)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        fixture.source->windows.push_back(window(30, 400, 300));
        fixture.make();
        const auto stream = co_await fixture.start("phone", ScreenTarget::window(30));
        EXPECT_EQ(stream.width, 320);
        // The window's shape is kept: 320 * 300 / 400 = 240.
        EXPECT_EQ(stream.height, 240);
        // Plays the part of the source reporting that the capture ended by itself. The text
        // reaches the peer unchanged as the reason in its notice.
        fixture.source->captures.back()->onStop("The window has closed");
        while (fixture.notices.empty())
            co_await pause();
        EXPECT_EQ(fixture.notices.front(), (Notice{"phone", stream.streamId, "The window has closed"}));
        EXPECT_EQ(co_await fixture.target(stream.streamId, "phone"), std::nullopt);
    });
}

TEST(X11ScreenService, ListsDisplaysAndQualifyingWindows)
{
    TestSupport::runToEnd([](asio::any_io_executor executor) -> asio::awaitable<void> {
        ServiceFixture fixture(executor);
        auto& windows = fixture.source->windows;
        // Windows 1 to 6 each fail one condition: too narrow at 79, too low at 59, owned by this
        // process, no known process, not in the normal layer, and not on screen.
        windows.push_back(window(1, 79, 60));
        windows.push_back(window(2, 80, 59));
        windows.push_back(window(3, 200, 100, getpid()));
        windows.push_back(window(4, 200, 100, std::nullopt));
        windows.push_back(window(5, 200, 100));
        windows.back().normalLayer = false;
        windows.push_back(window(6, 200, 100));
        windows.back().isOnScreen = false;
        // Fifty windows of exactly 80 by 60, the smallest size that still qualifies. The ids
        // compared below run from 100 to 139, in the order of the source.
        for (std::uint32_t id = 100; id < 150; ++id)
            windows.push_back(window(id, 80, 60));
        X11ScreenService::Options options;
        options.environment = std::make_shared<FakeEnvironment>(executor, *fixture.source, false);
        fixture.make(std::move(options));

        asio::awaitable<AmbrelProtocol::ScreenListResult> listing = Platform::onStrand(fixture.service->strand(),
            fixture.service->list(120));
        const auto result = co_await std::move(listing);
        EXPECT_EQ(result.displays.size(), 2u);
        if (result.displays.size() != 2 || result.windows.size() != 40)
            co_return;
        // Display 7 gets this name because the environment reports the same id; the other one is
        // named by its position in the list.
        EXPECT_EQ(result.displays[0].name, "Ambrel Remote Display");
        EXPECT_EQ(result.displays[0].width, 1512);
        EXPECT_TRUE(result.displays[0].thumbnail);
        EXPECT_EQ(result.displays[1].name, "Display 2");
        // The picture of display 8 throws, and the display is still listed, only without a
        // thumbnail.
        EXPECT_FALSE(result.displays[1].thumbnail);
        EXPECT_EQ(result.windows.size(), 40u);
        for (std::size_t index = 0; index < result.windows.size(); ++index)
            EXPECT_EQ(result.windows[index].id, 100 + index);
        EXPECT_EQ(result.windows[0].title, "window 100");
        EXPECT_TRUE(result.windows[0].thumbnail);
        EXPECT_FALSE(result.desktopID);
    });
}

} // namespace X11ScreenServiceTests
