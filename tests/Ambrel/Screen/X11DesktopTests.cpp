/*
 * Runs X11ScreenService over an X11ScreenSource opened on a test X display, and checks what it
 * lists, snapshots and streams by looking at the resulting pixels. Tests open windows of plain
 * colours on one XDesktop shared by the suite, build a service with makeService, and send work to
 * its strand through onService. The service's send and stopped callbacks record frames and notices
 * in the fixture under a mutex, because some tests run on three threads, and polling loops read
 * copies of those records. Snapshots and video are judged by ImageMagick and ffmpeg after the
 * coroutines have finished.
 */
#include "Ambrel/Screen/ConsoleScreenLock.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenSource.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AsyncTestSupport.hpp"
#include "Foundation/Bytes.hpp"
#include "HexText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Image.hpp"
#include "Platform/ProcessRun.hpp"
#include "PrivateBus.hpp"
#include "TestSupport.hpp"
#include "XDesktop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>

namespace X11DesktopTests {

namespace {

using Ambrel::Screen::X11ScreenService;
using Ambrel::Screen::X11ScreenSource;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::ScreenTarget;
using AmbrelProtocol::StreamFrame;
using namespace std::chrono_literals;

using TestSupport::environmentWith;
using TestSupport::run;
using TestSupport::screenHeight;
using TestSupport::screenWidth;
using TestSupport::XDesktop;

struct Point {
    int x = 0;
    int y = 0;
};

// The colour of one pixel of an image file, as ImageMagick reads it: {r, g, b}.
std::vector<int> pixelAt(const std::filesystem::path& image, Point point)
{
    // ImageMagick's fx channels run from 0 to 1, so each is scaled by 255 and truncated; the three
    // numbers come back on standard output separated by spaces.
    const auto result = run("/usr/bin/convert",
        {image.string(), "-format", "%[fx:int(255*p{" + std::to_string(point.x) + "," + std::to_string(point.y)
                + "}.r)] %[fx:int(255*p{" + std::to_string(point.x) + "," + std::to_string(point.y)
                + "}.g)] %[fx:int(255*p{" + std::to_string(point.x) + "," + std::to_string(point.y) + "}.b)]",
            "info:"});
    std::istringstream stream(result.standardOutput);
    // If the tool prints nothing, the values stay at -1, which isPure rejects for every channel,
    // so a failed conversion cannot pass as a colour.
    std::vector<int> rgb(3, -1);
    stream >> rgb[0] >> rgb[1] >> rgb[2];
    return rgb;
}

// Whether the colour is close to pure red (channel 0), green (1) or blue (2).
bool isPure(const std::vector<int>& rgb, int channel)
{
    // The wanted channel must be at least 200 and the other two at most 60, which leaves room for
    // the shifts of lossy JPEG and H.264 coding. For channel 0, {250, 10, 5} passes and {250, 70,
    // 5} does not.
    for (int index = 0; index < 3; ++index) {
        if (index == channel ? rgb[index] < 200 : rgb[index] > 60)
            return false;
    }
    return true;
}

bool isRed(const std::vector<int>& rgb)
{
    return isPure(rgb, 0);
}

Point centreOf(const AmbrelProtocol::Rect& frame, double scale)
{
    // The scale turns screen units into pixels of a resized picture, and the result is truncated.
    // With x 100, width 300 and scale 0.5, the x of the centre is (100 + 150) * 0.5 = 125.
    return Point{static_cast<int>((frame.x + frame.width / 2) * scale),
        static_cast<int>((frame.y + frame.height / 2) * scale)};
}

std::shared_ptr<XDesktop>& sharedDesktop()
{
    // Null until SetUpTestSuite fills it and again after TearDownTestSuite, so desktop() may be
    // called only from within a test of this suite.
    static std::shared_ptr<XDesktop> desktop;
    return desktop;
}

// One desktop serves the whole suite, so a window that a test leaves open is still there for the
// next one; tests therefore destroy what they open. The callbacks made here capture the fixture,
// which must outlive any work of the service.
class X11Desktop : public testing::Test {
protected:
    static void SetUpTestSuite() { sharedDesktop() = std::make_shared<XDesktop>(); }
    static void TearDownTestSuite() { sharedDesktop().reset(); }

    XDesktop& desktop() { return *sharedDesktop(); }

    // Without `askLogind` the console counts as unlocked.
    std::shared_ptr<X11ScreenService> makeService(asio::any_io_executor executor, bool askLogind = false)
    {
        X11ScreenService::Options options;
        options.source = std::make_shared<X11ScreenSource>(Platform::Desktop::X11Display::open(desktop().display()));
        options.send = [this](std::string peer, StreamFrame frame) -> asio::awaitable<void> {
            // The callbacks can run on any thread of the executor. The guard is never held across
            // a suspension, because nothing is awaited before co_return.
            std::lock_guard lock(mutex_);
            sent_.emplace_back(std::move(peer), std::move(frame));
            co_return;
        };
        options.stopped = [this](std::string peer, std::uint32_t streamId, std::string reason) -> asio::awaitable<void> {
            std::lock_guard lock(mutex_);
            notices_.push_back(peer + " " + std::to_string(streamId) + " " + reason);
            co_return;
        };
        if (!askLogind)
            options.consoleLocked = [] { return std::optional<bool>(); };
        // A short interval lets the lock test see its notices soon after the session is locked.
        options.lockCheckInterval = 20ms;
        return X11ScreenService::create(executor, std::move(options));
    }

    std::vector<std::pair<std::string, StreamFrame>> sent()
    {
        // Returns a copy, so that a caller can walk the frames without holding the mutex while the
        // service goes on sending.
        std::lock_guard lock(mutex_);
        return sent_;
    }

    std::vector<std::string> notices()
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, StreamFrame>> sent_;
    std::vector<std::string> notices_;
};

template <typename T>
asio::awaitable<T> onService(std::shared_ptr<X11ScreenService> service, asio::awaitable<T> work)
{
    // Runs the work on the service's strand and resumes the caller with its result. The service is
    // taken by value, so the coroutine keeps it alive until the work ends; the listing test relies
    // on this, as its own pointer goes away when its lambda returns.
    asio::awaitable<T> running = Platform::onStrand(service->strand(), std::move(work));
    co_return co_await std::move(running);
}

asio::awaitable<void> pause()
{
    // Suspends instead of blocking the thread, so the service can progress between two looks at
    // the records. The loops around it have no limit of their own and go on until their condition
    // holds.
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

TEST_F(X11Desktop, ListsTheDisplayAndTheOrdinaryWindowsFrontToBack)
{
    // Only red and blue should be listed. The others each break one condition: small is 79 wide,
    // ours carries the process id of this test, and hidden is unmapped before the listing.
    const auto red = desktop().open(300, 200, "ff0000", 4242, "Ünïcode — red");
    const auto blue = desktop().open(240, 160, "0000ff", 4243, "blue");
    const auto small = desktop().open(79, 60, "00ff00", 4244, "small");
    const auto ours = desktop().open(200, 150, "00ff00", getpid(), "ours");
    const auto hidden = desktop().open(200, 150, "00ff00", 4245, "hidden");
    desktop().unmap(hidden);

    const auto result = TestSupport::runToEnd([this](asio::any_io_executor executor) {
        auto service = makeService(executor);
        return onService(service, service->list(360));
    });
    ASSERT_EQ(result.displays.size(), 1u);
    const auto& display = result.displays[0];
    EXPECT_EQ(display.name, "Main display");
    EXPECT_EQ(display.width, screenWidth);
    EXPECT_EQ(display.height, screenHeight);
    ASSERT_TRUE(display.thumbnail);
    const auto thumbnail = Platform::Image::decode(*Foundation::base64Decode(*display.thumbnail));
    ASSERT_TRUE(thumbnail);
    // A thumbnail asked for at 360 comes out 720 pixels wide, two pixels for each point.
    EXPECT_EQ(thumbnail->width(), 720);

    // The expected order is read from the display's own stacking, not assumed from the order in
    // which the windows were opened.
    std::vector<std::uint32_t> expected;
    for (const auto window : desktop().stackingFrontToBack()) {
        if (window == red || window == blue)
            expected.push_back(window);
    }
    std::vector<std::uint32_t> listed;
    for (const auto& window : result.windows)
        listed.push_back(window.id);
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(result.windows.size(), 2u);
    for (const auto& window : result.windows) {
        EXPECT_EQ(window.frame, desktop().frameOf(window.id));
        EXPECT_EQ(window.appName, "Fixture");
        EXPECT_FALSE(window.bundleId);
        EXPECT_TRUE(window.isOnScreen);
        EXPECT_TRUE(window.thumbnail);
    }
    // The title holds characters outside ASCII, so this also checks that they survive the trip
    // from the window property to the result.
    EXPECT_EQ(result.windows[listed[0] == red ? 0 : 1].title, "Ünïcode — red");
    for (const auto window : {red, blue, small, ours, hidden})
        desktop().destroy(window);
}

TEST_F(X11Desktop, SnapshotsTheDisplayAtTwoPixelsAPoint)
{
    const auto blue = desktop().open(240, 160, "0000ff", 4243, "blue");
    const auto red = desktop().open(300, 200, "ff0000", 4242, "red");
    // Read now because the window is destroyed further down, while its place is still needed to
    // find the red pixel in the saved picture.
    const auto frame = desktop().frameOf(red);
    TestSupport::TemporaryFolder folder;

    TestSupport::runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto service = makeService(executor);
        const auto id = (co_await onService(service, service->list(120))).displays.at(0).id;
        // A covered window still shows its own contents.
        const auto covered = co_await onService(service, service->snapshot(ScreenTarget::window(blue), 240));
        // The reported size is twice the requested width, 2 * 240 = 480, and the height follows
        // the window's shape: 480 * 160 / 240 = 320.
        EXPECT_EQ(covered.width, 480);
        EXPECT_EQ(covered.height, 320);
        const auto coveredJpeg = *Foundation::base64Decode(covered.image);
        std::ofstream(folder.path() / "covered.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(coveredJpeg.data()), static_cast<std::streamsize>(coveredJpeg.size()));
        desktop().destroy(blue);

        const auto snapshot = co_await onService(service, service->snapshot(ScreenTarget::display(id), 800));
        EXPECT_EQ(snapshot.width, 1600);
        EXPECT_EQ(snapshot.height, 1038);
        const auto jpeg = *Foundation::base64Decode(snapshot.image);
        std::ofstream(folder.path() / "snapshot.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

        // Neither target exists when it is asked for: no display has the id after the only one,
        // and the red window is destroyed just before its turn. The display snapshot that must
        // show red has already been taken by then.
        for (const auto target : {ScreenTarget::display(id + 1), ScreenTarget::window(red)}) {
            if (target.kind == ScreenTarget::Kind::Window)
                desktop().destroy(red);
            try {
                co_await onService(service, service->snapshot(target, 800));
                ADD_FAILURE() << "the snapshot succeeded";
            } catch (const RPCErrorInfo& error) {
                EXPECT_EQ(error.code, RPCErrorInfo::Code::NotFound);
                EXPECT_EQ(error.message,
                    target.kind == ScreenTarget::Kind::Window ? "The window has closed" : "Can't find this display");
            }
        }
    });
    // The JPEG itself is 800 by 519, half of the 1600 by 1038 that the result reports.
    const auto identified = run("/usr/bin/identify", {"-format", "%w %h", (folder.path() / "snapshot.jpg").string()});
    EXPECT_EQ(identified.standardOutput, "800 519");
    // The point is the centre of the 240 by 160 blue window. Blue here means the snapshot did not
    // take in the red window opened after it.
    EXPECT_TRUE(isPure(pixelAt(folder.path() / "covered.jpg", Point{120, 80}), 2));
    EXPECT_TRUE(isRed(pixelAt(folder.path() / "snapshot.jpg", centreOf(frame, 800.0 / screenWidth))));
}

TEST_F(X11Desktop, StreamsH264ToEachPeerUntilReplacedOrClosed)
{
    // The red window in front.
    const auto blue = desktop().open(240, 160, "0000ff", 4243, "blue");
    const auto red = desktop().open(300, 200, "ff0000", 4242, "red");
    const auto frame = desktop().frameOf(red);
    TestSupport::TemporaryFolder folder;

    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto service = makeService(executor);
        const auto id = (co_await onService(service, service->list(120))).displays.at(0).id;
        AmbrelProtocol::ScreenStartParams params{ScreenTarget::display(id), 30, 1600, 0.5, std::nullopt, std::nullopt};
        const auto first = co_await onService(service, service->start("phone", params));
        EXPECT_EQ(first.width, 1600);
        EXPECT_EQ(first.height, 1038);
        AmbrelProtocol::ScreenStartParams windowParams{ScreenTarget::window(blue), 10, 320, 0.5, std::nullopt,
            std::nullopt};
        const auto other = co_await onService(service, service->start("laptop", windowParams));
        // The count takes in both peers, and format messages as well as video frames.
        while (sent().size() < 3)
            co_await pause();

        // A second start by the same peer ends its first stream without a notice, and leaves the
        // other peer's stream alone.
        const auto second = co_await onService(service, service->start("phone", params));
        EXPECT_EQ(co_await onService(service, service->streamTarget(first.streamId, "phone")), std::nullopt);
        EXPECT_EQ(co_await onService(service, service->streamTarget(other.streamId, "laptop")),
            ScreenTarget::window(blue));
        EXPECT_TRUE(notices().empty());

        // Closing the captured window ends only the stream that shows it, and this time the peer
        // is told why.
        desktop().destroy(blue);
        while (notices().empty())
            co_await pause();
        EXPECT_THAT(notices(),
            testing::ElementsAre("laptop " + std::to_string(other.streamId) + " The window has closed"));
        co_await onService(service, service->stopStreams("phone"));
        EXPECT_EQ(co_await onService(service, service->streamTarget(second.streamId, "phone")), std::nullopt);
    });
    // Destroyed only once all streams have ended, so that every recorded display frame was
    // captured while red was still open.
    desktop().destroy(red);

    // The first stream, as the phone got it, decodes and shows the red window.
    const auto frames = sent();
    std::ofstream units(folder.path() / "units.jsonl");
    // Holds the sets of the latest format until a keyframe has carried them into the file, and is
    // empty after that.
    std::optional<std::vector<Foundation::Bytes>> parameterSets;
    bool first = true;
    for (const auto& [peer, streamFrame] : frames) {
        if (peer != "phone")
            continue;
        if (const auto* format = std::get_if<StreamFrame::VideoFormat>(&streamFrame.value)) {
            EXPECT_TRUE(!first || format->width == 1600);
            parameterSets = format->parameterSets;
            continue;
        }
        const auto& video = std::get<StreamFrame::VideoFrame>(streamFrame.value);
        // The phone also received frames of its second stream, which comes from a separate encoder
        // run and would not continue this one. A new service numbers its streams from 1.
        if (video.streamId != 1)
            continue;
        EXPECT_TRUE(!first || (video.keyframe && parameterSets)) << "a keyframe after the format comes first";
        first = false;
        nlohmann::json line = {{"keyframe", video.keyframe}, {"data", TestSupport::toHex(video.data)}};
        // An H.264 decoder needs the parameter sets before the first picture that uses them, so
        // they go on the same line as the first keyframe after a format. Later keyframes carry
        // none unless another format has arrived.
        if (video.keyframe && parameterSets) {
            line["parameterSets"] = nlohmann::json::array();
            for (const auto& set : *parameterSets)
                line["parameterSets"].push_back(TestSupport::toHex(set));
            parameterSets.reset();
        }
        units << line.dump() << '\n';
    }
    // Closing flushes the lines to disk before the script opens the file.
    units.close();
    // Still true if no video frame of stream 1 was recorded, in which case there is nothing to
    // decode.
    ASSERT_FALSE(first);
    const auto joined = run("/usr/bin/python3", {TestSupport::fixturePath("video/units-to-annexb.py").string(),
        (folder.path() / "units.jsonl").string(), (folder.path() / "stream.h264").string()});
    ASSERT_TRUE(joined.exit && joined.exit->succeeded()) << joined.standardError;
    const auto decoded = run("/usr/bin/ffmpeg", {"-v", "error", "-i", (folder.path() / "stream.h264").string(),
        "-frames:v", "1", (folder.path() / "first.png").string()});
    ASSERT_TRUE(decoded.exit && decoded.exit->succeeded()) << decoded.standardError;
    // The stream is 1600 pixels wide, so the window's centre is scaled by that width and not by
    // the 800 of the snapshot test.
    EXPECT_TRUE(isRed(pixelAt(folder.path() / "first.png", centreOf(frame, 1600.0 / screenWidth))));
}

TEST_F(X11Desktop, LockedSessionEndsEveryStreamWithANotice)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::System);
    const std::string& address = bus.address();
    Platform::ChildProcess logind(Platform::ChildProcessOptions{"/usr/bin/python3",
        {TestSupport::fixturePath("screen/logind-mock.py").string(), std::to_string(getuid())}, std::nullopt,
        environmentWith("DBUS_SYSTEM_BUS_ADDRESS", address), Platform::ChildStream::Pipe, Platform::ChildStream::Pipe,
        Platform::ChildStream::Inherit});
    // The mock must have reported that it is ready before the first query, or the query could come
    // before there is anything to answer it.
    TestSupport::readUntil(logind.output().get(), "ready\n");
    EXPECT_EQ(Ambrel::Screen::isConsoleScreenLocked(), false);

    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // Passing true leaves consoleLocked unset, so the service falls back on its own lock check
        // instead of the fixture's fixed answer.
        auto service = makeService(executor, true);
        const auto id = (co_await onService(service, service->list(120))).displays.at(0).id;
        AmbrelProtocol::ScreenStartParams params{ScreenTarget::display(id), 10, 320, 0.5, std::nullopt, std::nullopt};
        const auto phone = co_await onService(service, service->start("phone", params));
        const auto laptop = co_await onService(service, service->start("laptop", params));
        EXPECT_EQ(::write(logind.input().get(), "lock\n", 5), 5);
        // Waiting for the reply makes sure the mock has handled the command before the loop below
        // starts looking for notices.
        TestSupport::readUntil(logind.output().get(), "ok\n");
        while (notices().size() < 2)
            co_await pause();
        // The leading space matches how the fixture joins peer, stream id and reason into one
        // string.
        const std::string reason = " The remote Mac is locked. Unlock macOS and reopen Desktop.";
        // The two streams may be ended in either order, so the order of the notices is left open.
        EXPECT_THAT(notices(),
            testing::UnorderedElementsAre("phone " + std::to_string(phone.streamId) + reason,
                "laptop " + std::to_string(laptop.streamId) + reason));
        // The flag is read on the strand because three threads run the service. The lambda
        // captures nothing and takes the service as a parameter, which puts the pointer in the
        // coroutine's own frame.
        auto monitorRunning = [](std::shared_ptr<X11ScreenService> service) -> asio::awaitable<bool> {
            co_return service->lockMonitorRunning();
        };
        EXPECT_FALSE(co_await onService(service, monitorRunning(service)));
    });
    EXPECT_EQ(Ambrel::Screen::isConsoleScreenLocked(), true);
}

} // namespace X11DesktopTests
