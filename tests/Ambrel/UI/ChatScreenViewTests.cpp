// The chat screen of a session of this computer, driven offscreen with recorded actions.
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/ConversationTranscriptView.hpp"
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Chat/PendingMessagePreview.hpp"
#include "Ambrel/UI/Composer/ComposerPlusMenu.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Kit/LazyColumn.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/ChatScreenFixtures.hpp"
#include "Ambrel/UIModels/TimelineFixtures.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace ChatScreenViewTests {

using namespace Ambrel::UI;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using ChatScreenFixtures::summary;
using TimelineFixtures::item;
using Changes = std::optional<ChatSessionPort::Changes>;

namespace {

// A chat screen on a fake context, brought to the point where its first two rows are loaded.
// Actions the screen starts are recorded and stay open until a test completes them by name, so a
// test decides when, and with what result, each one ends.
struct Screen {
    Screen()
    {
        // The mirror has to hold the mode and the session's summary before the view is built,
        // because the view is constructed against that state. The listed fields are the ones the
        // lambda writes.
        context.mirror.apply({ModelField::Mode, ModelField::Summaries}, [](ModelState& state) {
            state.mode = Ambrel::Host::ExecutionMode(
                AmbrelProtocol::MacRole::Client, Ambrel::Host::ClientExecutionMode::Local);
            state.summaries = {summary()};
        });
        view = std::make_unique<ChatScreenView>(context, summary());
        view->resize(1200, 800);
        view->show();
        // The first snapshot.
        Changes changes = ChatSessionPort::Changes{
            {item("a", {TimelineBody::User{"Why does it fail?", {}, {}}}, 1767225500, 1),
                item("b", {TimelineBody::Agent{"A missing header."}}, 1767225500, 2)},
            {"a", "b"}};
        // Answers the read that the view started by itself when it was set up. The return value is
        // not checked here; if no such read were open, the rows would be missing and the first
        // test would fail on row "b".
        context.actions->complete("read session changes", ActionResult<Changes>{changes, std::nullopt});
        settle();
    }
    void settle()
    {
        // The second pass picks up work that the first one queued, such as a layout that follows
        // from a change, before a test measures or grabs anything.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Counts how often an action was started. Completed actions stay in the record, so a count of
    // 1 after a completion also shows that nothing was started again.
    int count(const std::string& what)
    {
        const auto& recorded = context.actions->recorded();
        return int(std::count(recorded.begin(), recorded.end(), what));
    }
    void setStatus(SessionStatus status)
    {
        // Replaces the whole list with a fresh summary. The revision is fixed at 2, so a second
        // call on the same screen would bring a new status under an unchanged revision.
        context.mirror.apply({ModelField::Summaries}, [status](ModelState& state) {
            state.summaries = {summary(status)};
            state.summaries[0].rev = 2;
        });
    }
    ComposerTextView& editor() { return *view->composer()->editor(); }
    QAbstractButton& action() { return *view->composer()->actionButton(); }
    QLabel& error() { return *UITest::child<QLabel>(*view, "chatError"); }
    QPushButton& returnDraft() { return *UITest::child<QPushButton>(*view, "returnFailedDraft"); }

    // Must stay declared before the view: members are destroyed in reverse order, so the view goes
    // first, while the context it was built on still exists.
    UITest::FakeUIContext context;
    std::unique_ptr<ChatScreenView> view;
};

} // namespace

TEST(ChatScreenView, HeadsTheChatAndOpensTheDiffPanelBesideIt)
{
    Screen screen;
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "chatTitle")->text(), "Fix the build");
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "chatSubtitle")->text(), "demo \u00b7 Claude Code");
    EXPECT_FALSE(screen.error().isVisible());
    // A widget for "b" shows that the snapshot reached the transcript and that its second row was
    // built.
    EXPECT_NE(screen.view->transcript()->column().widgetFor("b"), nullptr);
    EXPECT_FALSE(screen.view->diffPanel()->isVisible());

    AmbrelProtocol::FileDiff diff;
    diff.path = "src/a.cpp";
    diff.patch = "@@ -1 +1 @@\n-old\n+new\n";
    // The panel is hidden until a diff is handed over. On a screen 1200 wide it then opens at 460.
    screen.view->showDiff({diff});
    screen.settle();
    auto* chat = UITest::child<QWidget>(*screen.view, "chatColumn");
    EXPECT_TRUE(screen.view->diffPanel()->isVisible());
    EXPECT_EQ(screen.view->diffPanel()->width(), 460);
    // The keys go to the files it opened.
    EXPECT_EQ(screen.view->window()->focusWidget(), UITest::child<QWidget>(*screen.view->diffPanel(), "diffFiles"));
    UITest::saveArtifact(UITest::grab(*screen.view), "chat-screen-diff");

    // Short of room the chat gives way below its usual 480, and the diff keeps its minimum.
    screen.view->resize(700, 800);
    screen.settle();
    // The width must really be 700: minimum sizes that do not fit would push the screen wider. The
    // two minimums below come to 300 + 340 = 640, which leaves 60 for the columns to share with
    // whatever separates them.
    EXPECT_EQ(screen.view->width(), 700);
    EXPECT_GE(chat->width(), 300);
    EXPECT_GE(screen.view->diffPanel()->width(), 340);
    screen.view->resize(2400, 800);
    screen.settle();
    // On a wide screen the panel stops at 900 and the rest goes to the chat.
    EXPECT_LE(screen.view->diffPanel()->width(), 900);

    QTest::mouseClick(UITest::child<QAbstractButton>(*screen.view->diffPanel(), "diffClose"), Qt::LeftButton);
    screen.settle();
    EXPECT_FALSE(screen.view->diffPanel()->isVisible());
    // Closed with the keys in it, the panel hands them back to the composer.
    EXPECT_EQ(screen.view->window()->focusWidget(), &screen.editor());
}

TEST(ChatScreenView, AFailedSendShowsWhyAndGivesTheDraftBack)
{
    Screen screen;
    QTest::keyClicks(&screen.editor(), "hello");
    QTest::keyClick(&screen.editor(), Qt::Key_Return);
    // The first Return sends and empties the composer, so the second finds nothing to send and
    // must not start another action.
    QTest::keyClick(&screen.editor(), Qt::Key_Return);
    EXPECT_EQ(screen.count("send message"), 1);
    // The text is gone as soon as the send starts, before its result is known. The screen
    // therefore has to keep the draft itself to be able to give it back after a failure.
    EXPECT_TRUE(screen.view->composerState().isTextEmpty());

    // An ActionResult<void> built from a string is a failure, and the string is shown to the user
    // unchanged.
    ASSERT_TRUE(screen.context.actions->complete(
        "send message", ActionResult<void>{"The conversation is being edited. No message was queued."}));
    screen.settle();
    EXPECT_TRUE(screen.error().isVisible());
    EXPECT_EQ(screen.error().text(), "The conversation is being edited. No message was queued.");
    ASSERT_TRUE(screen.returnDraft().isVisible());
    EXPECT_TRUE(screen.returnDraft().isEnabled());
    UITest::saveArtifact(UITest::grab(*screen.view), "chat-screen-failed-send");

    QTest::keyClicks(&screen.editor(), "x");
    // Giving the draft back would replace what is in the composer, so the button is disabled while
    // any text is there and enabled again once the Backspace has emptied it.
    EXPECT_FALSE(screen.returnDraft().isEnabled());
    QTest::keyClick(&screen.editor(), Qt::Key_Backspace);
    ASSERT_TRUE(screen.returnDraft().isEnabled());
    QTest::mouseClick(&screen.returnDraft(), Qt::LeftButton);
    screen.settle();
    // The draft returns to the composer for the user to send again. It is not resent, so the count
    // below stays at 1.
    EXPECT_EQ(screen.view->composerState().makePromptInput().text, "hello");
    EXPECT_FALSE(screen.returnDraft().isVisible());
    EXPECT_EQ(screen.count("send message"), 1);
}

TEST(ChatScreenView, TheStopButtonStopsOnceUntilTheStopEnds)
{
    Screen screen;
    screen.setStatus(SessionStatus::Running);
    screen.settle();
    // The composer has one action button, which turns into the stop button while the session's
    // status is Running.
    ASSERT_EQ(screen.action().accessibleName(), "Stop");
    QTest::mouseClick(&screen.action(), Qt::LeftButton);
    QTest::mouseClick(&screen.action(), Qt::LeftButton);
    // The second click comes while the first stop is still open. The button is disabled until that
    // action completes, so a single stop is recorded.
    EXPECT_EQ(screen.count("stop turn"), 1);
    EXPECT_FALSE(screen.action().isEnabled());

    ASSERT_TRUE(screen.context.actions->complete("stop turn", ActionResult<void>{"Session is no longer available."}));
    screen.settle();
    EXPECT_EQ(screen.error().text(), "Session is no longer available.");
    // A failed stop also counts as ended. The session's status is still Running, so the button has
    // to become usable for another try.
    EXPECT_TRUE(screen.action().isEnabled());
}

TEST(ChatScreenView, StopFromTheKeyboardLeavesTheCaretInTheComposer)
{
    Screen screen;
    screen.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.view.get())) << "focus moves only in the active window";
    screen.setStatus(SessionStatus::Running);
    screen.settle();
    screen.action().setFocus();
    QTest::keyClick(&screen.action(), Qt::Key_Space);
    ASSERT_EQ(screen.count("stop turn"), 1);
    EXPECT_FALSE(screen.action().isEnabled());
    // Pressing Space disables the very button that holds the focus. Qt would then pass the focus
    // on along the tab chain, so the screen has to move it to the editor itself for typing to go
    // on.
    EXPECT_EQ(QApplication::focusWidget(), &screen.editor());
}

namespace {

// The strongest difference in grey between the button's middle and its corner, as drawn in the screen.
int iconContrast(QWidget& screen, QWidget& button)
{
    // Grabs the whole screen and not just the button, so that a transparent button is measured
    // against the background really behind it. Widget coordinates serve as pixel positions, which
    // needs a grab of one pixel per unit.
    const QImage image = UITest::grab(screen);
    const QRect area(button.mapTo(&screen, QPoint()), button.size());
    const int ground = qGray(image.pixel(area.topLeft() + QPoint(1, 1)));
    int strongest = 0;
    // Keeps a few pixels clear of the edges so that a border does not count as the icon. For a
    // button 32 high with its top at 100, bottom() is 131 and y runs from 104 to 126. A button of
    // 9 pixels or less gives no pixels and a contrast of 0, which fails the callers' check.
    for (int y = area.top() + 4; y < area.bottom() - 4; ++y)
        for (int x = area.left() + 4; x < area.right() - 4; ++x)
            strongest = std::max(strongest, std::abs(qGray(image.pixel(x, y)) - ground));
    return strongest;
}

} // namespace

TEST(ChatScreenView, TheComposersPlusStaysVisibleWhenTheAppearanceChangesEitherWay)
{
    // Restores the light appearance even when an ASSERT leaves the test early. Declared before the
    // screen, it is destroyed after it, so the last switch no longer reaches these widgets.
    struct LightAfterwards {
        ~LightAfterwards() { Theme::get().setChoice(AppearanceChoice::Light); }
    } restore;
    Screen screen;
    auto* plus = screen.view->findChild<ComposerPlusMenu*>();
    ASSERT_NE(plus, nullptr);
    EXPECT_GT(iconContrast(*screen.view, *plus), 100) << "light at first";
    // Starting from light, the two turns cover both directions. An icon drawn once in the old
    // appearance's ink would vanish into the new background.
    for (const auto choice : {AppearanceChoice::Dark, AppearanceChoice::Light}) {
        Theme::get().setChoice(choice);
        screen.settle();
        const bool dark = choice == AppearanceChoice::Dark;
        UITest::saveArtifact(
            UITest::grab(*screen.view), dark ? "chat-screen-switched-dark" : "chat-screen-switched-light");
        EXPECT_GT(iconContrast(*screen.view, *plus), 100) << (dark ? "switched to dark" : "switched back to light");
    }
}

TEST(ChatScreenView, TheTranscriptLiesOnTheChatsBackgroundInBothAppearances)
{
    struct LightAfterwards {
        ~LightAfterwards() { Theme::get().setChoice(AppearanceChoice::Light); }
    } restore;
    Screen screen;
    // Ends on dark, so here the guard above does the switch back.
    for (const auto choice : {AppearanceChoice::Light, AppearanceChoice::Dark}) {
        Theme::get().setChoice(choice);
        screen.settle();
        const QImage image = UITest::grab(*screen.view);
        auto* transcript = screen.view->transcript();
        // Below the last row, at the column's left edge: nothing but the backdrop.
        const QPoint empty = transcript->mapTo(screen.view.get(), QPoint(4, transcript->height() - 4));
        // An exact comparison: even a slightly different shade painted by the scroll area or its
        // viewport fails it.
        EXPECT_EQ(QColor(image.pixel(empty)), Theme::get().color(Palette::background))
            << (choice == AppearanceChoice::Dark ? "dark" : "light");
    }
}

TEST(ChatScreenView, PlacesTheSettingsMenusInTheComposersSlots)
{
    Screen screen;
    auto* leading = new QPushButton("Mode");
    auto* trailing = new QPushButton("Model");
    // The buttons are made without a parent. Placing them in the slots gives them one, and through
    // it an owner that deletes them.
    screen.view->setSettingsMenus(leading, trailing);
    EXPECT_EQ(leading->parentWidget()->objectName(), "settingsMenusLeadingSlot");
    EXPECT_EQ(trailing->parentWidget()->objectName(), "settingsMenusTrailingSlot");
    EXPECT_TRUE(screen.view->composer()->isAncestorOf(leading));

    // Handing over a row must not show the slot by itself; the session's kind decides that, and
    // this fixture runs in Local mode.
    screen.view->setSyncStatusRow(new QLabel("Synced"));
    screen.settle();
    EXPECT_FALSE(UITest::child<QWidget>(*screen.view, "syncStatusSlot")->isVisible()) << "a local session has none";
}

TEST(PendingMessagePreview, OffersNoRewindOrEdit)
{
    UITest::FakeUIContext context;
    AmbrelProtocol::PromptInput input;
    input.text = "Ship it";
    // An identifier without the pending mark: the preview itself offers neither action.
    PendingMessagePreview preview(context, PendingMessagePreviewModel::makeItem("u1", input, Foundation::Date{1767225590}));
    preview.resize(900, 200);
    preview.show();
    QApplication::processEvents();
    QStringList names;
    // findChildren also returns hidden widgets, so the missing names mean that the buttons were
    // never made, not merely that they are out of sight.
    for (auto* button : preview.findChildren<QAbstractButton*>())
        names << button->objectName();
    EXPECT_TRUE(names.contains("copyMessage"));
    EXPECT_FALSE(names.contains("rewindMessage"));
    EXPECT_FALSE(names.contains("editMessage"));
}

} // namespace ChatScreenViewTests
