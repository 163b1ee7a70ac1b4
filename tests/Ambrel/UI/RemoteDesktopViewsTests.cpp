// The Proxy's desktop on a Client, driven offscreen: the video surface's pointer, wheel and
// keys, its pictures, the chooser of displays and windows, and the viewer sheet.
#include "Ambrel/UI/Remote/RemoteDesktopSheet.hpp"
#include "Ambrel/UI/Remote/RemoteDesktopView.hpp"
#include "Ambrel/UI/Remote/RemoteVideoSurface.hpp"
#include "Ambrel/UI/Remote/RemoteVideoView.hpp"
#include "FakeUIContext.hpp"
#include "Foundation/JSONCoding.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace AmbrelProtocol {

// Failures show events as their wire text.
void PrintTo(const InputEvent& event, std::ostream* out)
{
    *out << Foundation::encodeJSONText(event, Foundation::DateForm::MillisecondsSince1970);
}

} // namespace AmbrelProtocol

namespace RemoteDesktopViewsTests {

using namespace Ambrel::UI;
using AmbrelProtocol::InputEvent;
using Button = InputEvent::Button;

namespace {

// X keycodes of a US keyboard.
constexpr quint32 shiftLeft = 50;
// Each side of a modifier has its own keycode, while Qt reports the same Qt::Key_Shift for both;
// the scan code is what tells them apart.
constexpr quint32 shiftRight = 62;
constexpr quint32 controlLeft = 37;
constexpr quint32 capsLock = 66;
constexpr quint32 letterC = 54;

// An active 800 × 600 surface of a 1920 × 1080 stream, keeping what it sends.
struct SurfaceRig {
    SurfaceRig()
        : surface([this](const InputEvent& event) { sent.push_back(event); })
    {
        // A 16:9 stream in 800 × 600 fills the width and 450 of the height, leaving bars of 75
        // above and below. The picture therefore spans y 75 to 525, which the pointer positions in
        // the tests build on.
        surface.resize(800, 600);
        surface.setVideoSize(1920, 1080);
        surface.show();
        surface.activateWindow();
        // Presses on an inactive window are not sent, so the tests must not begin before
        // activation has happened.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&surface));
    }

    // A key as X reports it: the modifiers are those held before the event.
    void key(QEvent::Type type, Qt::Key key, quint32 scanCode, Qt::KeyboardModifiers before)
    {
        // Native virtual key and native modifiers are passed as 0, which leaves the scan code as
        // the only native information.
        QKeyEvent event(type, key, before, scanCode, 0, 0);
        QApplication::sendEvent(&surface, &event);
    }

    // A pointer move with those buttons held.
    void move(QPointF at, Qt::MouseButtons buttons)
    {
        // A move changes no button, hence NoButton for the cause; the held ones go in the separate
        // set.
        QMouseEvent event(QEvent::MouseMove, at, surface.mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&surface, &event);
    }

    // A press, release or double click, as the desktop delivers it.
    void button(QEvent::Type type, Qt::MouseButton button, QPointF at)
    {
        // Qt's set of held buttons describes the state after the event: a press includes its own
        // button, a release no longer does.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, surface.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&surface, &event);
    }

    // Declared before the surface so that it is built earlier and destroyed later; the surface's
    // callback writes into it. The callback also captures this, so a rig must not be copied or
    // moved.
    std::vector<InputEvent> sent;
    RemoteVideoSurface surface;
};

// Builds an expected key event; the code is the one sent to the remote side, not the X keycode.
InputEvent key(std::uint16_t code, bool down, std::uint64_t flags)
{
    return InputEvent{InputEvent::Key{code, down, flags}};
}

AmbrelProtocol::ScreenListResult twoDisplaysThreeWindows()
{
    AmbrelProtocol::ScreenListResult answer;
    answer.desktopID = "desk-1";
    for (std::uint32_t id : {1u, 2u}) {
        AmbrelProtocol::DisplayInfo display;
        display.id = id;
        display.name = "Display " + std::to_string(id);
        answer.displays.push_back(display);
    }
    const char* titles[] = {"~/work", "Notes", "Inbox"};
    // Window ids run from 100 to 102, apart from the display ids 1 and 2. Two windows share the
    // app name "Mail", so only their titles tell their rows apart.
    for (std::uint32_t id = 0; id < 3; ++id) {
        AmbrelProtocol::WindowInfo window;
        window.id = 100 + id;
        window.appName = id == 0 ? "XTerm" : "Mail";
        window.title = titles[id];
        answer.windows.push_back(window);
    }
    return answer;
}

// An answer fills the value and leaves the error empty; failed() does the reverse.
ActionResult<AmbrelProtocol::ScreenListResult> answered(AmbrelProtocol::ScreenListResult answer)
{
    return {std::move(answer), std::nullopt};
}

ActionResult<AmbrelProtocol::ScreenListResult> failed(std::string message)
{
    return {std::nullopt, std::move(message)};
}

// Reads the accessible names in the order of rows(), so comparing the result checks order and
// wording together.
std::vector<std::string> rowNames(const RemoteDesktopView& view)
{
    std::vector<std::string> names;
    for (const auto* row : view.rows())
        names.push_back(row->accessibleName().toStdString());
    return names;
}

// Counts over the whole life of the context, so expected numbers add up through a test instead of
// starting again after each step.
int count(const UITest::FakeUIContext& context, const std::string& what)
{
    const auto& recorded = context.actions->recorded();
    return int(std::count(recorded.begin(), recorded.end(), what));
}

Ambrel::Screen::RemoteScreenChoice displayChoice()
{
    return {"choice-1", AmbrelProtocol::ScreenTarget::display(1), "desk-1", "Display 1"};
}

} // namespace

TEST(RemoteVideoSurface, SendsEachModifierKeysOwnPressAndRelease)
{
    SurfaceRig rig;
    // Left Shift alone.
    rig.key(QEvent::KeyPress, Qt::Key_Shift, shiftLeft, Qt::NoModifier);
    // Shift is still among the modifiers here because X reports the state before the event, yet
    // the release must go out with flags 0.
    rig.key(QEvent::KeyRelease, Qt::Key_Shift, shiftLeft, Qt::ShiftModifier);
    // Right Shift pressed and released while left Shift is held: a release, still shifted.
    rig.key(QEvent::KeyPress, Qt::Key_Shift, shiftLeft, Qt::NoModifier);
    rig.key(QEvent::KeyPress, Qt::Key_Shift, shiftRight, Qt::ShiftModifier);
    // Same key and modifiers as the release of a lone Shift above. The flag has to stay set this
    // time because the left key is still down, so the surface must remember which side is held.
    rig.key(QEvent::KeyRelease, Qt::Key_Shift, shiftRight, Qt::ShiftModifier);
    rig.key(QEvent::KeyRelease, Qt::Key_Shift, shiftLeft, Qt::ShiftModifier);
    // Caps Lock sends nothing either way.
    rig.key(QEvent::KeyPress, Qt::Key_CapsLock, capsLock, Qt::NoModifier);
    rig.key(QEvent::KeyRelease, Qt::Key_CapsLock, capsLock, Qt::NoModifier);
    // Ctrl+C.
    rig.key(QEvent::KeyPress, Qt::Key_Control, controlLeft, Qt::NoModifier);
    rig.key(QEvent::KeyPress, Qt::Key_C, letterC, Qt::ControlModifier);
    // Left Shift is 56, right Shift 60, Control 59 and C 8, with 0x20000 as the Shift flag and
    // 0x40000 as the Control flag. Ten key events go in and eight come out, the two missing ones
    // being Caps Lock.
    const std::vector<InputEvent> expected{
        key(56, true, 0x20000), key(56, false, 0),
        key(56, true, 0x20000), key(60, true, 0x20000), key(60, false, 0x20000), key(56, false, 0),
        key(59, true, 0x40000), key(8, true, 0x40000),
    };
    EXPECT_EQ(rig.sent, expected);
}

TEST(RemoteVideoSurface, KeepsTabAndShortcutsForTheRemoteScreen)
{
    SurfaceRig rig;
    QTest::mouseClick(&rig.surface, Qt::LeftButton, {}, QPoint(400, 300));
    ASSERT_TRUE(rig.surface.hasFocus());
    // The click that gave the surface focus was sent as well; dropping it leaves just the keys to
    // compare.
    rig.sent.clear();
    // Tab is X keycode 23, the virtual key 48.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, 23, 0, 0);
    // Qt would normally use Tab to move focus to another widget; here it has to arrive as a key,
    // and the last check confirms that focus stayed.
    QApplication::sendEvent(&rig.surface, &tab);
    EXPECT_EQ(rig.sent, (std::vector<InputEvent>{key(48, true, 0)}));
    // Qt asks with ShortcutOverride before it triggers a shortcut. Accepting it turns the
    // combination into an ordinary key press for the widget, so Ctrl+W can reach the remote
    // screen.
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier, 25, 0, 0);
    // Starts from ignored, so that acceptance can come only from the surface.
    shortcut.ignore();
    QApplication::sendEvent(&rig.surface, &shortcut);
    EXPECT_TRUE(shortcut.isAccepted());
    EXPECT_TRUE(rig.surface.hasFocus());
}

TEST(RemoteVideoSurface, MapsButtonsThroughThePictureAndMovesOnlyWhileHeld)
{
    SurfaceRig rig;
    // No button is held, so this move is not sent, and the expected list begins with the press.
    rig.move({10, 10}, Qt::NoButton);
    // The picture's top left corner: y 75 is where the upper bar ends, which gives (0, 0).
    QTest::mousePress(&rig.surface, Qt::RightButton, {}, QPoint(0, 75));
    // Here the pointer is over the upper bar, outside the picture. The drag continues with y held
    // at the edge: 400 / 800 is 0.5 and y becomes 0.
    rig.move({400, 20}, Qt::RightButton);
    // The opposite corner, (800, 525), maps to (1, 1).
    QTest::mouseRelease(&rig.surface, Qt::RightButton, {}, QPoint(800, 525));
    // A double click: its second press comes as a double click, with no click count sent.
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
             QEvent::MouseButtonRelease})
        rig.button(type, Qt::LeftButton, {400, 300});
    // The middle button has no counterpart in the expected list: neither its press nor its release
    // is sent.
    QTest::mouseClick(&rig.surface, Qt::MiddleButton, {}, QPoint(400, 300));
    // The centre (400, 300) gives 0.5 both ways, as (300 - 75) / 450 is 0.5. The double click
    // comes out as two plain pairs of Down and Up.
    const std::vector<InputEvent> expected{
        InputEvent{InputEvent::Down{0, 0, Button::Right}},
        InputEvent{InputEvent::Move{0.5, 0}},
        InputEvent{InputEvent::Up{1, 1, Button::Right}},
        InputEvent{InputEvent::Down{0.5, 0.5, Button::Left}},
        InputEvent{InputEvent::Up{0.5, 0.5, Button::Left}},
        InputEvent{InputEvent::Down{0.5, 0.5, Button::Left}},
        InputEvent{InputEvent::Up{0.5, 0.5, Button::Left}},
    };
    EXPECT_EQ(rig.sent, expected);
}

TEST(RemoteVideoSurface, ScrollsANotchAsOneStepAtThePointer)
{
    SurfaceRig rig;
    const QPointF at(400, 300);
    // An angle delta of 120 is one notch of a common wheel, and the pixel delta is left empty.
    // Minus 120 has to come out as minus 40, along with the pointer's place in the picture.
    QWheelEvent wheel(at, rig.surface.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&rig.surface, &wheel);
    EXPECT_EQ(rig.sent, (std::vector<InputEvent>{InputEvent{InputEvent::Scroll{0.5, 0.5, 0, -40}}}));
}

TEST(RemoteVideoSurface, LeavesTheClickThatActivatesTheWindowToTheDesktop)
{
    SurfaceRig rig;
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The whole gesture has to be dropped, not just the press; otherwise the remote side would get
    // a move or a release for a button that never went down.
    QTest::mousePress(&rig.surface, Qt::LeftButton, {}, QPoint(400, 300));
    rig.move({300, 300}, Qt::LeftButton);
    QTest::mouseRelease(&rig.surface, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(rig.surface.hasFocus());
}

TEST(RemoteVideoSurface, PaintsTheNewestPictureLetterboxedAndAsksForItsSize)
{
    std::vector<Platform::Desktop::PictureBounds> asked;
    RemoteVideoSurface surface([](const InputEvent&) {});
    // Set before the sizes are, so that no request is missed. Earlier requests may differ, which
    // is why just the last one is compared.
    surface.setBoundsHandler([&](Platform::Desktop::PictureBounds bounds) { asked.push_back(bounds); });
    surface.resize(800, 600);
    surface.setVideoSize(1920, 1080);
    ASSERT_FALSE(asked.empty());
    // The width limits the fit: 800 × 1080 / 1920 is 450. The request is for the fitted picture,
    // not for the surface's 800 × 600.
    EXPECT_EQ(asked.back(), (Platform::Desktop::PictureBounds{800, 450}));

    auto picture = [](std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        // Four bytes a pixel in the order blue, green, red, alpha, and 16 × 4 = 64 bytes a row
        // without padding.
        for (int pixel = 0; pixel < 16 * 9; ++pixel)
            bytes->insert(bytes->end(), {blue, green, red, 255});
        return Platform::Desktop::VideoPicture{16, 9, 16 * 4, bytes};
    };
    // Pictures come from the decoder's thread; only the newest of two waiting is painted.
    std::thread decoder([sink = surface.pictureSink(), first = picture(0, 0, 255), second = picture(0, 200, 0)] {
        // The first picture is red and the second green, so the colour on screen tells which one
        // was painted.
        sink(first);
        sink(second);
    });
    // Joined before any event is processed, so both pictures are already waiting when this thread
    // first looks.
    decoder.join();
    // Runs the event loop until the picture has crossed over from the other thread, or fails after
    // a timeout.
    QTRY_VERIFY(surface.hasPicture());
    const QImage image = UITest::grab(surface);
    UITest::saveArtifact(image, "remote-video-surface");
    EXPECT_EQ(UITest::pixel(image, {400, 300}), std::make_tuple(0, 200, 0));
    // Rows 30 and 570 lie within the two bars, 0 to 75 and 525 to 600, which must stay black.
    EXPECT_EQ(UITest::pixel(image, {400, 30}), std::make_tuple(0, 0, 0));
    EXPECT_EQ(UITest::pixel(image, {400, 570}), std::make_tuple(0, 0, 0));
}

TEST(RemoteDesktopView, ListsDisplaysThenWindowsAndKeepsThemWhenARefreshFails)
{
    UITest::FakeUIContext context;
    RemoteDesktopView view(context);
    view.resize(700, 600);
    view.show();
    // Showing the view is enough to send the first request.
    ASSERT_EQ(count(context, "list remote screens"), 1);
    // Answers the request that is waiting; the assertion fails if there was none.
    ASSERT_TRUE(context.actions->complete("list remote screens", answered(twoDisplaysThreeWindows())));
    const std::vector<std::string> expected{
        "Display 1", "Display 2", "XTerm \u00b7 ~/work", "Mail \u00b7 Notes", "Mail \u00b7 Inbox"};
    EXPECT_EQ(rowNames(view), expected);
    auto* error = UITest::child<QLabel>(view, QStringLiteral("remoteDesktopError"));
    EXPECT_FALSE(error->isVisible());
    QApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "remote-desktop-view");

    view.refreshButton()->click();
    ASSERT_TRUE(context.actions->complete(
        "list remote screens", failed("Proxy is not connected. Local execution is disabled.")));
    // A failed refresh leaves the earlier rows in place and puts its message beside them.
    EXPECT_EQ(rowNames(view), expected);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "Proxy is not connected. Local execution is disabled.");

    view.refreshButton()->click();
    ASSERT_TRUE(context.actions->complete("list remote screens", answered(twoDisplaysThreeWindows())));
    // The next good answer clears the message again.
    EXPECT_FALSE(error->isVisible());
    // Shown again, the pane does not ask again by itself.
    view.hide();
    view.show();
    // One request from the first showing and two from the button.
    EXPECT_EQ(count(context, "list remote screens"), 3);
}

TEST(RemoteDesktopView, ShowsTheSharedDesktopCaptionOnlyForAWorkspaceWithoutVM)
{
    struct Case {
        const char* name;
        bool known;
        // Three states: unset when the host reports nothing, otherwise true or false. The caption
        // needs a workspace that is true and a VM that is not true, so an unset VM counts the same
        // as false.
        std::optional<bool> workspace;
        std::optional<bool> vm;
        bool shown;
    };
    const Case cases[] = {
        {"host not known yet", false, std::nullopt, std::nullopt, false},
        {"workspace bound", true, true, std::nullopt, true},
        {"workspace bound, VM not", true, true, false, true},
        {"workspace and VM bound", true, true, true, false},
        {"nothing bound", true, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UITest::FakeUIContext context;
        context.mirror.apply({ModelField::RemoteHost}, [&](ModelState& state) {
            // Leaves remoteHost unset, which differs from a host that reports nothing bound,
            // though both hide the caption.
            if (!c.known)
                return;
            AmbrelProtocol::HostInfo host;
            host.executionWorkspaceBound = c.workspace;
            host.executionVMBound = c.vm;
            state.remoteHost = host;
        });
        // Built after the state is in place, so this covers what a new view shows and not a later
        // change of host.
        RemoteDesktopView view(context);
        view.show();
        EXPECT_EQ(UITest::child<QLabel>(view, QStringLiteral("remoteDesktopCaption"))->isVisible(), c.shown);
    }
}

TEST(RemoteDesktopView, AWindowRowOpensAModalSheetTitledWithTheWindowTitleAlone)
{
    UITest::FakeUIContext context;
    QWidget features;
    // The parent owns the view and deletes it, so the test must not.
    auto* view = new RemoteDesktopView(context, &features);
    features.resize(700, 600);
    features.show();
    ASSERT_TRUE(context.actions->complete("list remote screens", answered(twoDisplaysThreeWindows())));
    // Rows 0 and 1 are the displays, so row 2 is the first window, "~/work" of XTerm.
    view->rows().at(2)->click();
    auto* sheet = view->findChild<RemoteDesktopSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(960, 680));
    // The row reads "XTerm · ~/work", but the title leaves the app name out.
    EXPECT_EQ(UITest::child<QLabel>(*sheet, QStringLiteral("remoteDesktopTitle"))->text().toStdString(), "~/work");
    EXPECT_EQ(count(context, "start remote desktop"), 1);
    // Dismissing the sheet is what ends its session, as the count on the next line shows.
    sheet->reject();
    EXPECT_EQ(count(context, "close remote desktop"), 1);
    // The same row again is a new sheet with a new session.
    view->rows().at(2)->click();
    EXPECT_EQ(count(context, "start remote desktop"), 2);
}

TEST(RemoteDesktopSheet, FollowsTheSessionAndSendsTextOnlyWhileControlling)
{
    UITest::FakeUIContext context;
    // Held by pointer so that the test can destroy the sheet itself at the end.
    auto sheet = std::make_unique<RemoteDesktopSheet>(*context.actions, displayChoice());
    sheet->show();
    auto* status = UITest::child<QLabel>(*sheet, QStringLiteral("remoteDesktopStatus"));
    auto* connecting = UITest::child<QWidget>(*sheet, QStringLiteral("remoteDesktopConnecting"));
    auto* text = UITest::child<QLineEdit>(*sheet, QStringLiteral("remoteDesktopText"));
    auto* send = UITest::child<QPushButton>(*sheet, QStringLiteral("remoteDesktopSendText"));
    auto* focus = UITest::child<QPushButton>(*sheet, QStringLiteral("remoteDesktopFocusWindow"));
    auto* error = UITest::child<QLabel>(*sheet, QStringLiteral("remoteDesktopError"));
    EXPECT_EQ(count(context, "start remote desktop"), 1);
    EXPECT_TRUE(connecting->isVisible());
    EXPECT_EQ(status->text().toStdString(), "View Only");
    UITest::saveArtifact(UITest::grab(*sheet), "remote-desktop-sheet-connecting");

    // The first flag is whether control is available: true here, false in the later call that
    // takes it away.
    sheet->showSession({{1920, 1080}, true, false, std::nullopt});
    EXPECT_FALSE(connecting->isVisible());
    EXPECT_EQ(status->text().toStdString(), "Remote Control Connected");
    // Control alone does not enable Send; the field is still empty.
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(focus->isEnabled());
    // Blanks count as text and are not trimmed, since a space is valid input for the remote side.
    text->setText(QStringLiteral("  "));
    EXPECT_TRUE(send->isEnabled());
    // Return in the field must neither send the text nor clear it; the button is the only way.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(count(context, "remote desktop input"), 0);
    send->click();
    EXPECT_EQ(count(context, "remote desktop input"), 1);
    // Sending empties the field, which in turn disables the button again.
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_FALSE(send->isEnabled());

    const std::string stopped = "Remote control stopped: Input queue is full. Reopen the desktop to control it. "
                                "Video remains available. Reopen the desktop to control it.";
    // Filled before control is lost, so that Send can be disabled for no reason other than the
    // lost control.
    text->setText(QStringLiteral("ls"));
    sheet->showSession({{1920, 1080}, false, false, stopped});
    EXPECT_EQ(status->text().toStdString(), "View Only");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(focus->isEnabled());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), stopped);
    UITest::saveArtifact(UITest::grab(*sheet), "remote-desktop-sheet-view-only");

    // Going away without finishing still closes the session, once.
    sheet.reset();
    // Destroyed without reject(), the sheet must still close its session, and a second close would
    // make this 2.
    EXPECT_EQ(count(context, "close remote desktop"), 1);
}

} // namespace RemoteDesktopViewsTests
