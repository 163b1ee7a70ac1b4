/*
 * Drives XTestInputService against a real X server and checks the effect from outside, through
 * xdotool, xmodmap, xinput and a terminal's output. One XDesktop serves the whole suite, while
 * each test gets its own display connection, injector and service. Input takes effect
 * asynchronously, so most checks poll through eventually, and focus has to be confirmed before
 * keys are sent. Since the server is shared, a window left open or a changed keyboard map would
 * reach the tests that follow.
 */
#include "Ambrel/Screen/XTestInputService.hpp"

#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"
#include "TestSupport.hpp"
#include "XDesktop.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

namespace XTestInputDesktopTests {

namespace {

using Ambrel::Screen::XTestInputService;
using AmbrelProtocol::InputEvent;
using AmbrelProtocol::ScreenTarget;
using TestSupport::run;
using TestSupport::XDesktop;

// Polls `check` every 10 ms for up to 30 seconds (the window manager reads every change of the
// keyboard map, slowly); true once it holds.
bool eventually(const std::function<bool()>& check)
{
    // The time is looked at only after a failed check, so the check runs at least once however
    // slow it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Returned by reference, so that the suite's setup can fill the pointer and its teardown can empty
// it; between the two it is not null.
std::shared_ptr<XDesktop>& sharedInputDesktop()
{
    static std::shared_ptr<XDesktop> desktop;
    return desktop;
}

class XTestInputDesktop : public testing::Test {
protected:
    static void SetUpTestSuite() { sharedInputDesktop() = std::make_shared<XDesktop>(); }
    static void TearDownTestSuite() { sharedInputDesktop().reset(); }

    // The suite's desktop is already up when a fixture is built. The injector shares display_,
    // which is declared before service_ and so is opened first. The last option reports the screen
    // as unlocked, as a bare X server has no lock to ask.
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
    // The leading zero turns empty output, when no window is active, into 0 instead of an
    // exception from stoul. It doesn't change a real id, which is read as decimal.
    std::uint32_t activeWindow() { return static_cast<std::uint32_t>(std::stoul("0" + xdotool({"getactivewindow"}))); }

    // The top-level window whose class is `appName`, once it is there.
    std::optional<std::uint32_t> windowOf(const std::string& appName)
    {
        // Unmapped windows are passed over, as they can't take the focus yet. Stays empty if
        // nothing matches within the time eventually allows.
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

InputEvent keyEvent(std::uint16_t code, bool down) { return {InputEvent::Key{code, down, 0}}; }

} // namespace

TEST_F(XTestInputDesktop, TypesUnicodeTextAndReturnIntoATerminal)
{
    TestSupport::TemporaryFolder folder;
    const auto keymapBefore = run("/usr/bin/xmodmap", {"-pke"}, desktop().environment()).standardOutput;
    auto environment = desktop().environment();
    environment["LC_ALL"] = "C.UTF-8";
    // head ends after two lines, the shell and xterm end with it, and so the terminal's exit tells
    // that the file out is complete in the temporary folder.
    Platform::ChildProcess terminal(Platform::ChildProcessOptions{"/usr/bin/xterm",
        {"-u8", "-class", "InputTerm", "-e", "sh", "-c", "head -n2 > out"}, folder.path(), environment,
        Platform::ChildStream::Null, Platform::ChildStream::Null, Platform::ChildStream::Null});
    const auto window = windowOf("InputTerm");
    ASSERT_TRUE(window);
    const auto target = ScreenTarget::window(*window);
    service().apply({InputEvent{InputEvent::Focus{}}}, target);
    // Keys go to whichever window has the focus, so typing must wait until the terminal really has
    // it.
    ASSERT_TRUE(eventually([&] { return activeWindow() == *window; }));

    // More characters than there are spare keycodes: some are bound as their shifted places.
    std::string ideographs;
    // Encodes U+4E00 to U+4E1D as three UTF-8 bytes each. For 0x4E00 these are 0xE0 | 4, 0x80 |
    // 0x38 and 0x80 | 0, that is E4 B8 80.
    for (unsigned codePoint = 0x4E00; codePoint < 0x4E00 + 30; ++codePoint) {
        ideographs += static_cast<char>(0xE0 | (codePoint >> 12));
        ideographs += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        ideographs += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    // The two lines end in different ways: the first by pressing and releasing key 36, the second
    // by a newline inside the text.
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

TEST_F(XTestInputDesktop, MoveToTheFarCornerLandsOnTheLastPixel)
{
    // The far edge maps to the last pixel, 1 × (1512 - 1) = 1511 and 1 × (982 - 1) = 981. The 13
    // characters compared include the space after 981, so a longer number wouldn't match.
    service().apply({InputEvent{InputEvent::Move{1, 1}}}, ScreenTarget::display(displayId()));
    EXPECT_EQ(xdotool({"getmouselocation"}).substr(0, 13), "x:1511 y:981 ");
}

TEST_F(XTestInputDesktop, PressOnAWindowActivatesIt)
{
    const auto first = desktop().open(200, 150, "ff0000", 0, "first");
    const auto second = desktop().open(200, 150, "00ff00", 0, "second");
    // The second window must hold the focus first; otherwise the first could be active from its
    // own opening and the press would prove nothing.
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
        // Repeated on every round, because a move made before xinput listens leaves no trace. Each
        // round waits up to 20 ms for output.
        service().apply({InputEvent{InputEvent::Move{0.5, 0.5}}}, ScreenTarget::display(displayId()));
        pollfd ready{watcher.output().get(), POLLIN, 0};
        return ::poll(&ready, 1, 20) > 0;
    }));
    service().apply({InputEvent{InputEvent::Scroll{0.5, 0.5, 0, -100}}}, ScreenTarget::display(displayId()));
    // Reads past the motion lines left by the moves above. In X, button 5 is the wheel turning
    // down.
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
    // The same injector gave 0.4 before a settings manager ran and now gives the manager's 250 ms,
    // so the interval is looked up again and not kept from the first call.
    EXPECT_EQ(injector.doubleClickInterval(), 0.25);
}

} // namespace XTestInputDesktopTests
