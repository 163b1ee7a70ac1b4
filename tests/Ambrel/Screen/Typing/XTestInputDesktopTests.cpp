#include "Ambrel/Screen/XTestInputService.hpp"

#include "Ambrel/Screen/RecordingInputInjector.hpp"
#include "Ambrel/Screen/WatchdogControlLease.hpp"
#include "Ambrel/Screen/XDesktop.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"
#include "Platform/Desktop/X11KeymapFetches.hpp"
#include "TestSupport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
// The XKB header names a field after a C++ keyword.
#define explicit explicitComponents
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <future>
#include <thread>

namespace XTestInputDesktopTests {

namespace {

using Ambrel::Screen::WatchdogControlLease;
using Ambrel::Screen::XTestInputService;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::ScreenTarget;
using TestSupport::run;
using TestSupport::XDesktop;

// Polls `check` every 10 ms for up to 30 seconds (the window manager reads every change of the
// keyboard map, slowly); true once it holds.
bool eventually(const std::function<bool()>& check)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::shared_ptr<XDesktop>& sharedInputDesktop()
{
    static std::shared_ptr<XDesktop> desktop;
    return desktop;
}

class XTestInputDesktop : public testing::Test {
protected:
    static void SetUpTestSuite() { sharedInputDesktop() = std::make_shared<XDesktop>(); }
    static void TearDownTestSuite() { sharedInputDesktop().reset(); }

    XTestInputDesktop()
        : display_(Platform::Desktop::X11Display::open(desktop().display()))
        , service_(XTestInputService::Options{std::make_shared<Platform::Desktop::X11InputInjector>(display_), {}, {},
              [] { return std::optional(false); }})
    {
    }

    XDesktop& desktop() { return *sharedInputDesktop(); }
    XTestInputService& service() { return service_; }
    std::uint32_t displayId() const { return display_->monitors().front().id; }
    std::string xdotool(std::vector<std::string> arguments)
    {
        return run("/usr/bin/xdotool", std::move(arguments), desktop().environment()).standardOutput;
    }
    std::uint32_t activeWindow() { return static_cast<std::uint32_t>(std::stoul("0" + xdotool({"getactivewindow"}))); }

    // The top-level window whose class is `appName`, once it is there.
    std::optional<std::uint32_t> windowOf(const std::string& appName)
    {
        std::optional<std::uint32_t> found;
        eventually([&] {
            for (const auto& window : display_->windows()) {
                if (window.appName == appName && window.mapped)
                    found = window.id;
            }
            return found.has_value();
        });
        return found;
    }

private:
    std::shared_ptr<Platform::Desktop::X11Display> display_;
    XTestInputService service_;
};

InputEvent keyEvent(std::uint16_t code, bool down, std::uint64_t modifiers = 0)
{
    return {InputEvent::Key{code, down, modifiers}};
}

// A character of the Basic Multilingual Plane above U+07FF in UTF-8.
std::string utf8(unsigned codePoint)
{
    return {static_cast<char>(0xE0 | (codePoint >> 12)), static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
        static_cast<char>(0x80 | (codePoint & 0x3F))};
}

// `count` ideographs from `first` on, none of them on the keyboard.
std::string ideographs(unsigned first, unsigned count)
{
    std::string text;
    for (unsigned codePoint = first; codePoint < first + count; ++codePoint)
        text += utf8(codePoint);
    return text;
}

// The fixture client that fetches the keyboard mapping `lag` seconds late, with its window.
struct LaggingClient {
    LaggingClient(const std::map<std::string, std::string>& environment, const std::string& lag)
        : process(Platform::ChildProcessOptions{"/usr/bin/python3",
              {TestSupport::fixturePath("screen/lagging-keymap-client.py").string(), lag}, std::nullopt, environment,
              Platform::ChildStream::Null, Platform::ChildStream::Pipe, Platform::ChildStream::Inherit})
    {
        const auto ready = TestSupport::readUntil(process.output().get(), "\n");
        if (ready.starts_with("ready "))
            window = static_cast<std::uint32_t>(std::stoul(ready.substr(6)));
    }
    // The next line it decoded.
    std::string line() { return TestSupport::readUntil(process.output().get(), "\n"); }

    Platform::ChildProcess process;
    std::uint32_t window = 0;
};

// The main strand's thread, stopped however the test ends.
struct MainThread {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread{[this] { context.run(); }};
    ~MainThread()
    {
        work.reset();
        context.stop();
        thread.join();
    }
};

// Typing that takes two seconds of the lease's clock, as a long paste can.
class SlowInput : public Ambrel::Screen::InputService {
public:
    SlowInput(std::shared_ptr<XTestInputService> input, TestSupport::ManualUptimeClock& uptime)
        : input_(std::move(input))
        , uptime_(uptime)
    {
    }
    bool hasInputPermissions() const override { return input_->hasInputPermissions(); }
    void apply(const std::vector<InputEvent>& events, ScreenTarget target) override
    {
        input_->apply(events, target);
        uptime_.time += 2;
    }
    void releaseAll() override { input_->releaseAll(); }

private:
    std::shared_ptr<XTestInputService> input_;
    TestSupport::ManualUptimeClock& uptime_;
};

} // namespace

TEST_F(XTestInputDesktop, TypesUnicodeTextAndReturnIntoATerminal)
{
    TestSupport::TemporaryFolder folder;
    const auto keymapBefore = run("/usr/bin/xmodmap", {"-pke"}, desktop().environment()).standardOutput;
    auto environment = desktop().environment();
    environment["LC_ALL"] = "C.UTF-8";
    Platform::ChildProcess terminal(Platform::ChildProcessOptions{"/usr/bin/xterm",
        {"-u8", "-class", "InputTerm", "-e", "sh", "-c", "head -n2 > out"}, folder.path(), environment,
        Platform::ChildStream::Null, Platform::ChildStream::Null, Platform::ChildStream::Null});
    const auto window = windowOf("InputTerm");
    ASSERT_TRUE(window);
    const auto target = ScreenTarget::window(*window);
    service().apply({InputEvent{InputEvent::Focus{}}}, target);
    ASSERT_TRUE(eventually([&] { return activeWindow() == *window; }));

    // More characters than there are spare keycodes: some are bound as their shifted places.
    std::string ideographs;
    for (unsigned codePoint = 0x4E00; codePoint < 0x4E00 + 30; ++codePoint)
        ideographs += utf8(codePoint);
    service().apply({InputEvent{InputEvent::Text{"naïve ✓ 😀"}}, keyEvent(36, true), keyEvent(36, false),
                        InputEvent{InputEvent::Text{ideographs + "\n"}}},
        target);
    ASSERT_TRUE(eventually([&] { return terminal.tryWait().has_value(); }));
    EXPECT_EQ(TestSupport::readFile(folder.path() / "out"), "naïve ✓ 😀\n" + ideographs + "\n");
    // The characters the keyboard lacked were bound for a moment only.
    EXPECT_TRUE(eventually([&] {
        return run("/usr/bin/xmodmap", {"-pke"}, desktop().environment()).standardOutput == keymapBefore;
    }));
}

// Far more characters than the spare keycodes hold, typed under the control lease in one
// batch: keycodes are bound anew while the terminal may still be reading the earlier keys.
TEST_F(XTestInputDesktop, LongTypingUnderTheLeaseArrivesWholeAndKeepsTheLease)
{
    TestSupport::TemporaryFolder folder;
    auto environment = desktop().environment();
    environment["LC_ALL"] = "C.UTF-8";
    Platform::ChildProcess terminal(Platform::ChildProcessOptions{"/usr/bin/xterm",
        {"-u8", "-class", "CatTerm", "-e", "sh", "-c", "cat > out"}, folder.path(), environment,
        Platform::ChildStream::Null, Platform::ChildStream::Null, Platform::ChildStream::Null});
    const auto window = windowOf("CatTerm");
    ASSERT_TRUE(window);
    const auto target = ScreenTarget::window(*window);

    MainThread main;
    const Platform::Strand strand = asio::make_strand(main.context.get_executor());
    TestSupport::ManualUptimeClock uptime;
    uptime.time = 100;
    auto input = std::make_shared<XTestInputService>(XTestInputService::Options{
        std::make_shared<Platform::Desktop::X11InputInjector>(Platform::Desktop::X11Display::open(desktop().display())), {}, {},
        [] { return std::optional(false); }});
    auto lease = WatchdogControlLease::create(strand, WatchdogControlLease::Options{
        std::make_shared<SlowInput>(input, uptime), &uptime, Platform::bootWaitClock()});
    auto onMain = [&strand](auto work) {
        return asio::co_spawn(strand, [work]() -> asio::awaitable<decltype(work())> { co_return work(); },
            asio::use_future).get();
    };
    const auto grant = onMain([&] { return lease->acquire("phone", 7); });
    ASSERT_TRUE(grant);
    std::uint64_t sequence = 0;
    auto send = [&](std::vector<InputEvent> events) {
        onMain([&] {
            ++sequence;
            lease->input(AmbrelProtocol::ScreenInputParams{7, events,
                             AmbrelProtocol::InputLeaseProof{grant->epoch, sequence, uptime.time + 0.75}, std::nullopt},
                "phone", target);
            return true;
        });
    };
    send({InputEvent{InputEvent::Focus{}}});
    ASSERT_TRUE(eventually([&] { return activeWindow() == *window; }));
    // A first line shows that the terminal has started and reads its keys.
    send({InputEvent{InputEvent::Text{"ready\n"}}});
    ASSERT_TRUE(eventually([&] { return TestSupport::readFile(folder.path() / "out") == "ready\n"; }));

    // 200 characters, 100 of them ideographs the keyboard lacks, typed while the terminal is
    // stopped: it reads every key only afterwards, as a client far behind its input would.
    std::string text;
    for (unsigned index = 0; index < 100; ++index)
        text += static_cast<char>('a' + index % 26) + utf8(0x4E00 + index);
    terminal.signal(SIGSTOP);
    EXPECT_NO_THROW(send({InputEvent{InputEvent::Text{text + "\n"}}}));
    terminal.signal(SIGCONT);
    // The lease outlived the typing: control-D ends the terminal's input under it.
    EXPECT_NO_THROW(send({keyEvent(2, true, 0x40000), keyEvent(2, false, 0x40000), keyEvent(59, false)}));
    EXPECT_EQ(onMain([&] { return lease->owner(); }), "phone");
    onMain([&] {
        lease->release();
        return true;
    });

    ASSERT_TRUE(eventually([&] { return terminal.tryWait().has_value(); }));
    EXPECT_EQ(TestSupport::readFile(folder.path() / "out"), "ready\n" + text + "\n");
}

// More characters than the spare keycodes hold, so that places are bound anew while typing,
// into a client that fetches the keyboard mapping well after being told of a change: it
// decodes its keys with the mapping it fetches, which must still be theirs.
TEST_F(XTestInputDesktop, AClientThatFetchesTheKeymapLateReadsEveryCharacter)
{
    // The client takes the focus itself: the window manager, busy with earlier windows and
    // keyboard maps, may hand it over late.
    LaggingClient client(desktop().environment(), "0.7");
    ASSERT_NE(client.window, 0u);
    ASSERT_EQ(client.line(), "focused");

    Platform::Desktop::X11InputInjector injector(Platform::Desktop::X11Display::open(desktop().display()));
    const auto text = ideographs(0x5000, 200);
    injector.type(text + "\n");
    EXPECT_EQ(client.line(), text);
}

// A client that never fetches the keyboard mapping holds each rebinding up for a while only,
// and the places it was waited for are still given back.
TEST_F(XTestInputDesktop, AClientThatNeverFetchesTheKeymapHoldsTypingUpForAWhileOnly)
{
    const auto keymapBefore = run("/usr/bin/xmodmap", {"-pke"}, desktop().environment()).standardOutput;
    LaggingClient client(desktop().environment(), "3600");
    ASSERT_NE(client.window, 0u);
    ASSERT_EQ(client.line(), "focused");

    Platform::Desktop::X11InputInjector injector(Platform::Desktop::X11Display::open(desktop().display()));
    injector.type(ideographs(0x5000, 200) + "\n");
    EXPECT_TRUE(eventually([&] {
        return run("/usr/bin/xmodmap", {"-pke"}, desktop().environment()).standardOutput == keymapBefore;
    }));
}

// X.org servers turn RECORD off only together with XTEST, so typing cannot be tried without
// it; the watch is refused and typing keeps its fixed delays.
TEST(XTestInputWithoutRecord, NothingIsWatched)
{
    Platform::ChildProcess server(Platform::ChildProcessOptions{"/usr/bin/Xvfb",
        {"-displayfd", "1", "-extension", "RECORD", "-nolisten", "tcp"}, std::nullopt, std::nullopt,
        Platform::ChildStream::Null, Platform::ChildStream::Pipe, Platform::ChildStream::Null});
    const auto display = Platform::Desktop::X11Display::open(":" + TestSupport::readUntil(server.output().get(), "\n"));
    EXPECT_EQ(Platform::Desktop::X11KeymapFetches::watch(*display), nullptr);
    EXPECT_EQ(xcb_connection_has_error(display->connection()), 0);
}

// Characters bound in the later keyboard groups are typed with their group locked; the group
// that was locked before is locked again after, though the text ends in another.
TEST_F(XTestInputDesktop, TypingLocksTheKeyboardGroupItFoundAgain)
{
    const auto display = Platform::Desktop::X11Display::open(desktop().display());
    Platform::Desktop::X11InputInjector injector(display);
    auto lockedGroup = [&display] {
        xcb_connection_t* xcb = display->connection();
        auto* state = xcb_xkb_get_state_reply(xcb, xcb_xkb_get_state(xcb, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        const int group = state ? state->lockedGroup : -1;
        std::free(state);
        return group;
    };
    ASSERT_EQ(lockedGroup(), 0);
    std::string ideographs;
    for (unsigned codePoint = 0x4F00; codePoint < 0x4F00 + 60; ++codePoint)
        ideographs += utf8(codePoint);
    injector.type(ideographs);
    EXPECT_EQ(lockedGroup(), 0);
}

TEST_F(XTestInputDesktop, MoveToTheFarCornerLandsOnTheLastPixel)
{
    service().apply({InputEvent{InputEvent::Move{1, 1}}}, ScreenTarget::display(displayId()));
    EXPECT_EQ(xdotool({"getmouselocation"}).substr(0, 13), "x:1511 y:981 ");
}

TEST_F(XTestInputDesktop, PressOnAWindowActivatesIt)
{
    const auto first = desktop().open(200, 150, "ff0000", 0, "first");
    const auto second = desktop().open(200, 150, "00ff00", 0, "second");
    ASSERT_TRUE(eventually([&] { return activeWindow() == second; }));
    service().apply({InputEvent{InputEvent::Down{0.5, 0.5, InputEvent::Button::Left}},
                        InputEvent{InputEvent::Up{0.5, 0.5, InputEvent::Button::Left}}},
        ScreenTarget::window(first));
    EXPECT_TRUE(eventually([&] { return activeWindow() == first; }));
    desktop().destroy(first);
    desktop().destroy(second);
}

TEST_F(XTestInputDesktop, ScrollingDownPressesButtonFive)
{
    Platform::ChildProcess watcher(Platform::ChildProcessOptions{"/usr/bin/xinput",
        {"test", "Virtual core XTEST pointer"}, std::nullopt, desktop().environment(), Platform::ChildStream::Null,
        Platform::ChildStream::Pipe, Platform::ChildStream::Null});
    // xinput selects its events before it prints anything; a first move shows it is listening.
    ASSERT_TRUE(eventually([&] {
        service().apply({InputEvent{InputEvent::Move{0.5, 0.5}}}, ScreenTarget::display(displayId()));
        pollfd ready{watcher.output().get(), POLLIN, 0};
        return ::poll(&ready, 1, 20) > 0;
    }));
    service().apply({InputEvent{InputEvent::Scroll{0.5, 0.5, 0, -100}}}, ScreenTarget::display(displayId()));
    TestSupport::readUntil(watcher.output().get(), "button press   5");
}

TEST_F(XTestInputDesktop, DoubleClickIntervalComesFromTheSettingsManager)
{
    const Platform::Desktop::X11InputInjector injector(Platform::Desktop::X11Display::open(desktop().display()));
    EXPECT_EQ(injector.doubleClickInterval(), 0.4);
    Platform::ChildProcess manager(Platform::ChildProcessOptions{"/usr/bin/python3",
        {TestSupport::fixturePath("screen/xsettings-owner.py").string(), "250"}, std::nullopt,
        desktop().environment(), Platform::ChildStream::Pipe, Platform::ChildStream::Pipe,
        Platform::ChildStream::Inherit});
    TestSupport::readUntil(manager.output().get(), "ready\n");
    EXPECT_EQ(injector.doubleClickInterval(), 0.25);
}

} // namespace XTestInputDesktopTests
