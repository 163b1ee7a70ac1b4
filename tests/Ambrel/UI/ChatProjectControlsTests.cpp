// The chat screen's project controls, rewind alerts and edit sheet, offscreen with recorded actions.
#include "Ambrel/UI/Chat/ChatHeaderControls.hpp"
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Chat/MessageEditSheet.hpp"
#include "Ambrel/UI/Chat/ProjectMenuButton.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/StatusBadge.hpp"
#include "Ambrel/UI/SyncViews/ProjectDownloadView.hpp"
#include "Ambrel/UI/SyncViews/ProjectSyncView.hpp"
#include "Ambrel/UIModels/ChatScreenFixtures.hpp"
#include "Ambrel/UIModels/TimelineFixtures.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace ChatProjectControlsTests {

using namespace Ambrel::UI;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using ChatScreenFixtures::summary;
using TimelineFixtures::item;
using Changes = std::optional<ChatSessionPort::Changes>;
using Files = std::optional<std::vector<AmbrelProtocol::FileDiff>>;
using Rewound = std::optional<ChatSessionPort::Rewound>;
using Mode = Ambrel::Host::ClientExecutionMode;

namespace {

// One path serves as the mirrored project's folder, as the linked folder a test hands back and as
// the path expected from the revealer, so the comparisons cannot drift apart.
const std::string projectPath = "/home/ada/demo";

// One user message and its reply. Element 0 is the message the tests rewind to or edit, so its
// text is also what the composer and the edit sheet are expected to show afterwards.
std::vector<TimelineItem> conversation()
{
    return {item("u1", {TimelineBody::User{"script:edit a.txt new", {}, {}}}, 1767225500, 1),
        item("a1", {TimelineBody::Agent{"Done."}}, 1767225500, 2)};
}

// Holds a chat screen with a fake context behind it. Nothing the screen asks for is answered until
// a test calls complete() with the action's name, so a test can look at the state between a
// request and its answer.
struct Screen {
    explicit Screen(Mode mode = Mode::Local, SessionStatus status = SessionStatus::Idle)
    {
        // The mirror is filled before the view is built, so the view's first rendering already
        // finds the mode, the session and its project "demo".
        context.mirror.apply({ModelField::Mode, ModelField::Summaries, ModelField::Host}, [&](ModelState& state) {
            state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, mode);
            state.summaries = {summary(status)};
            Ambrel::Host::Project project;
            project.id = "p1";
            project.name = "demo";
            project.path = projectPath;
            state.host.projects = {project};
        });
        view = std::make_unique<ChatScreenView>(context, summary(status));
        view->resize(1200, 800);
        view->show();
        // Just the local mode has its first read answered here, which gives the screen its two
        // messages. A Proxy screen begins without them.
        if (mode == Mode::Local)
            context.actions->complete(
                "read session changes", ActionResult<Changes>{ChatSessionPort::Changes{conversation(), {"u1", "a1"}}, {}});
        settle();
    }
    void settle()
    {
        // Handlers that run in the first pass can post further events, such as layout requests and
        // repaints; the second pass delivers those before a test measures anything.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    int count(const std::string& what)
    {
        // The record covers the screen's whole life and completing an action does not remove it
        // from there. A test therefore expects the total so far, not the number still waiting.
        const auto& recorded = context.actions->recorded();
        return int(std::count(recorded.begin(), recorded.end(), what));
    }
    ChatHeaderControls& header() { return *view->headerControls(); }
    AlertBox& alert()
    {
        // An alert must be open. A fatal gtest assertion needs a function that returns void, so
        // this one can merely record the failure; tests that are unsure assert on openAlert()
        // first.
        auto* box = view->openAlert();
        EXPECT_NE(box, nullptr);
        return *box;
    }
    QStringList alertButtons()
    {
        QStringList names;
        // findChildren follows the object tree, which need not match the layout, hence the sort by
        // x below. The positions are relative to each button's parent, so they compare well as
        // long as the buttons share one.
        const auto buttons = alert().findChildren<QPushButton*>();
        std::vector<QPushButton*> sorted(buttons.begin(), buttons.end());
        // Left to right, as the user reads them.
        std::sort(sorted.begin(), sorted.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        for (auto* button : sorted)
            names << button->text();
        return names;
    }
    QAbstractButton* alertButton(const QString& text)
    {
        // The text must match in full, as "Rewind conversation only" and "Rewind conversation and
        // code" begin alike. Null means that no button bears it.
        for (auto* button : alert().buttons())
            if (button->text() == text)
                return button;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the view goes before the context it was built on.
    // Keep the context declared first.
    UITest::FakeUIContext context;
    std::unique_ptr<ChatScreenView> view;
};

// Gives the entries in menu order. The tests trigger entries by index, so comparing this list
// first also proves which entry each index stands for.
QStringList menuTexts(const ProjectMenuButton& menu)
{
    QStringList texts;
    for (auto* action : menu.menu()->actions())
        texts << action->text();
    return texts;
}

} // namespace

// However narrow the chat, a header button shows its whole words or its symbol alone, never
// words cut to "D…t"; the session's long title gives way first.
TEST(ChatProjectControls, HeaderButtonsKeepTheirWordsOrShowTheirSymbolsAlone)
{
    // The Proxy mode is needed because a local session hides the download button, and both buttons
    // are measured below.
    Screen screen(Mode::Proxy);
    // The title changes after the view is built, so it reaches the header through the mirror as a
    // running session's new title would.
    screen.context.mirror.apply({ModelField::Summaries}, [](ModelState& state) {
        state.summaries[0].title = "Make the build reproducible on every architecture the project ships for";
    });
    auto& header = screen.header();
    // The narrow width comes last, so that the header is still at 420 when its compact form is
    // checked after the loop.
    for (const int width : {630, 420}) {
        SCOPED_TRACE(width);
        screen.view->resize(width, 700);
        screen.settle();
        for (QToolButton* button : {header.downloadButton(), header.changesButton()}) {
            ASSERT_TRUE(button->isVisible());
            // The size hint follows the button's current style, so this one check holds for words
            // and for the symbol alone: a button narrower than its hint would have to cut
            // something off.
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->accessibleName().toStdString();
            EXPECT_FALSE(button->toolTip().isEmpty());
        }
        // A header whose minimum width exceeded the view would stick out on the right instead of
        // shrinking.
        EXPECT_LE(header.geometry().right(), screen.view->width());
        UITest::saveArtifact(UITest::grab(*screen.view), "chat-header-" + std::to_string(width));
    }
    EXPECT_TRUE(header.isCompact()) << "no room for the words at 420";
    // Going back to 630 shows that the compact form is undone once there is room again, and does
    // not depend on the widths passed through before.
    screen.view->resize(630, 700);
    screen.settle();
    EXPECT_FALSE(header.isCompact()) << "room for the words at 630, the chat of a 920 px window";
    EXPECT_EQ(header.downloadButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

TEST(ChatProjectControls, AProxySessionWithoutALinkedFolderOffersDownloadAndChanges)
{
    // The folder lookup is left unanswered in this test, so the screen knows of no linked folder.
    Screen screen(Mode::Proxy, SessionStatus::Running);
    auto& header = screen.header();
    EXPECT_TRUE(header.downloadButton()->isVisible());
    EXPECT_EQ(header.downloadButton()->toolTip(), "Download remote project files, even without a linked local folder");
    EXPECT_FALSE(header.folderButton()->isVisible());
    EXPECT_TRUE(header.badge()->isVisible());
    EXPECT_EQ(header.badge()->status(), SessionStatus::Running);
    EXPECT_TRUE(header.changesButton()->isVisible());
    EXPECT_EQ(header.changesButton()->accessibleName(), "Changes");

    auto* menu = screen.view->projectMenu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->accessibleName(), "demo");
    EXPECT_EQ(menuTexts(*menu), (QStringList{"Download Project\u2026", "View Changes"}));
    EXPECT_LE(menu->width(), 180);
    UITest::saveArtifact(UITest::grab(*screen.view), "chat-project-controls-proxy");

    // The header button and the menu entry ask for the same sheet one after the other, without
    // events in between. The second request must not add another sheet.
    header.downloadButton()->click();
    menu->menu()->actions()[0]->trigger();
    screen.settle();
    const auto downloads = screen.view->findChildren<ProjectDownloadView*>();
    ASSERT_EQ(downloads.size(), 1) << "one download sheet, from the header or the menu";
    EXPECT_TRUE(downloads[0]->isVisible());
    downloads[0]->reject();
    screen.settle();

    // Index 1 is "View Changes" in the list compared above. In the Proxy mode it sends
    // "turn.diff", where a local session records "read turn diff".
    menu->menu()->actions()[1]->trigger();
    EXPECT_EQ(screen.count("turn.diff"), 1) << "the whole session's changes through the Proxy";
    // An answer with no value and an error stands for a failed request. The panel must stay closed
    // and the reason must appear in the chat's error label.
    ASSERT_TRUE(screen.context.actions->complete("turn.diff",
        ActionResult<std::optional<Foundation::JSONValue>>{std::nullopt, "Proxy is not connected. Local execution is disabled."}));
    screen.settle();
    EXPECT_FALSE(screen.view->diffPanel()->isVisible());
    EXPECT_EQ(UITest::child<QLabel>(*screen.view, "chatError")->text(), "Proxy is not connected. Local execution is disabled.");
}

TEST(ChatProjectControls, AProxySessionsLinkedFolderAddsSyncDetailsAndReveal)
{
    Screen screen(Mode::Proxy);
    using Folder = std::optional<std::filesystem::path>;
    // The screen has asked for the folder by itself; the assertion also proves that such a request
    // was waiting.
    ASSERT_TRUE(screen.context.actions->complete("bound project folder", ActionResult<Folder>{Folder{projectPath}, {}}));
    screen.settle();
    auto* menu = screen.view->projectMenu();
    // The linked folder puts two entries in front, so the download moves from index 0 to 2 and the
    // changes from 1 to 3.
    EXPECT_EQ(menuTexts(*menu), (QStringList{"Sync Details…", "Show in Folder", "Download Project…", "View Changes"}));
    EXPECT_TRUE(screen.header().folderButton()->isVisible());

    menu->menu()->actions()[1]->trigger();
    EXPECT_EQ(screen.context.revealer.revealed, (std::vector<std::filesystem::path>{projectPath}));
    menu->menu()->actions()[0]->trigger();
    screen.settle();
    const auto sheets = screen.view->findChildren<ProjectSyncView*>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets[0]->isVisible());
}

TEST(ChatProjectControls, ALongProjectNameStaysOnOneLineWithinTheMenusWidth)
{
    ProjectMenuButton menu({});
    // The name holds an ampersand, which Qt reads as a shortcut mark in button texts. The
    // accessible name must still give the name exactly, neither shortened nor escaped.
    const std::string name = "a project whose name is far longer than the menu & its width";
    menu.render(name, {ProjectMenuItem::ViewChanges});
    menu.show();
    QApplication::processEvents();
    EXPECT_LE(menu.width(), 180);
    // U+2026 at the end proves that the text was shortened with an ellipsis to fit in 180, not
    // wrapped or cut off by the button's edge.
    EXPECT_TRUE(menu.text().endsWith(QChar(0x2026))) << menu.text().toStdString();
    EXPECT_FALSE(menu.text().contains('\n'));
    EXPECT_EQ(menu.accessibleName().toStdString(), name);
}

TEST(ChatProjectControls, ALocalSessionRevealsItsFolderAndTogglesItsChanges)
{
    Screen screen;
    auto& header = screen.header();
    EXPECT_FALSE(header.downloadButton()->isVisible());
    EXPECT_FALSE(screen.view->projectMenu()->isVisible());
    ASSERT_TRUE(header.folderButton()->isVisible());
    EXPECT_EQ(header.folderButton()->toolTip(), QString::fromStdString(projectPath));
    QTest::mouseClick(header.folderButton(), Qt::LeftButton);
    EXPECT_EQ(screen.context.revealer.revealed, (std::vector<std::filesystem::path>{projectPath}));

    // The first click starts the read but leaves the panel closed; the answer opens it. An empty
    // panel would otherwise flash up while the diff loads.
    QTest::mouseClick(header.changesButton(), Qt::LeftButton);
    EXPECT_EQ(screen.count("read turn diff"), 1);
    screen.settle();
    EXPECT_FALSE(screen.view->diffPanel()->isVisible()) << "opens once loaded";
    AmbrelProtocol::FileDiff diff;
    diff.path = "a.txt";
    diff.patch = "@@ -1 +1 @@\n-old\n+new\n";
    ASSERT_TRUE(screen.context.actions->complete("read turn diff", ActionResult<Files>{Files{{diff}}, {}}));
    screen.settle();
    ASSERT_TRUE(screen.view->diffPanel()->isVisible());
    EXPECT_EQ(screen.view->diffPanel()->patches().size(), 1u);

    // The same button now closes the panel, and the count stays at 1 because closing needs no new
    // diff.
    QTest::mouseClick(header.changesButton(), Qt::LeftButton);
    screen.settle();
    EXPECT_FALSE(screen.view->diffPanel()->isVisible());
    EXPECT_EQ(screen.count("read turn diff"), 1) << "closing loads nothing";
}

TEST(ChatProjectControls, RewindsAfterConfirmationAndCopiesTheBackupLocation)
{
    Screen screen;
    // The draft is there to be replaced: after the rewind the composer must hold the rewound
    // message's text instead.
    screen.view->composerState().setText("a draft");
    screen.view->model().requestRewind(conversation()[0]);
    screen.settle();
    ASSERT_NE(screen.view->openAlert(), nullptr);
    EXPECT_EQ(screen.alert().windowModality(), Qt::WindowModal);
    EXPECT_EQ(screen.alertButtons(),
        (QStringList{"Rewind conversation only", "Rewind conversation and code", "Cancel"}));
    UITest::saveArtifact(UITest::grab(screen.alert()), "chat-rewind-confirmation");
    QTest::mouseClick(screen.alertButton("Rewind conversation and code"), Qt::LeftButton);
    screen.settle();
    // The choice closes the confirmation at once, while the rewind itself still waits for its
    // answer.
    EXPECT_EQ(screen.view->openAlert(), nullptr);
    ASSERT_EQ(screen.count("rewind session"), 1);

    const std::string backup = "refs/ambrel/backups/s1/20260101-000000";
    // The answer carries the text for the composer and the name of the backup. The backup is what
    // brings up the second alert.
    ASSERT_TRUE(screen.context.actions->complete("rewind session",
        ActionResult<Rewound>{Rewound{ChatSessionPort::Rewound{{"script:edit a.txt new", backup}, {}}}, {}}));
    screen.settle();
    EXPECT_EQ(screen.view->composerState().makePromptInput().text, "script:edit a.txt new");
    ASSERT_NE(screen.view->openAlert(), nullptr);
    EXPECT_EQ(screen.alert().title(), "Current code backed up");
    EXPECT_EQ(screen.alert().message().toStdString(),
        "Code was restored. Your previous files are saved in the Git backup:\n" + backup);
    EXPECT_EQ(screen.alertButtons(), (QStringList{"Copy Backup Location", "Done"}));
    UITest::saveArtifact(UITest::grab(screen.alert()), "chat-rewind-backup");
    QTest::mouseClick(screen.alertButton("Copy Backup Location"), Qt::LeftButton);
    screen.settle();
    // The clipboard gets the bare reference, without the sentence that surrounds it in the alert,
    // so it can be pasted into a Git command.
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard).toStdString(), backup);
    EXPECT_EQ(screen.view->openAlert(), nullptr);
    // The model must forget the backup along with the alert, or its state would still call for
    // one.
    EXPECT_EQ(screen.view->model().codeBackup(), std::nullopt);
}

TEST(ChatProjectControls, EscapeCancelsTheConfirmationAndAFailureShowsItsOwnAlert)
{
    Screen screen;
    screen.view->model().requestRewind(conversation()[0]);
    screen.settle();
    // Escape counts as Cancel: it clears the target in the model too, and no rewind is sent.
    QTest::keyClick(&screen.alert(), Qt::Key_Escape);
    screen.settle();
    EXPECT_EQ(screen.view->openAlert(), nullptr);
    EXPECT_EQ(screen.view->model().rewindTarget(), std::nullopt);
    EXPECT_EQ(screen.count("rewind session"), 0);

    // Starting the rewind on the model skips the confirmation, so the alert that follows can come
    // from the failure alone.
    screen.view->model().startRewind(conversation()[0], false);
    ASSERT_TRUE(screen.context.actions->complete(
        "rewind session", ActionResult<Rewound>{std::nullopt, "<b>Message not found</b>"}));
    screen.settle();
    EXPECT_EQ(screen.alert().title(), "Couldn't rewind");
    EXPECT_EQ(screen.alert().message(), "<b>Message not found</b>");
    auto* message = screen.alert().findChild<QLabel*>("alertMessage");
    ASSERT_NE(message, nullptr);
    // A QLabel left to detect its format would take the tags for markup and show bold text without
    // them. Plain text shows an error exactly as it came.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(screen.alertButtons(), (QStringList{"OK"}));
    QTest::keyClick(&screen.alert(), Qt::Key_Escape);
    screen.settle();
    EXPECT_EQ(screen.view->openAlert(), nullptr);
    EXPECT_EQ(screen.view->model().rewindError(), std::nullopt);
}

TEST(MessageEditSheetView, SubmitsOnceAndCannotBeDismissedMeanwhile)
{
    Screen screen(Mode::Local, SessionStatus::Running);
    screen.view->model().requestEdit(conversation()[0]);
    screen.settle();
    auto* sheet = screen.view->editSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 580);
    EXPECT_GE(sheet->editor()->height(), 170);
    EXPECT_EQ(sheet->editor()->toPlainText(), "script:edit a.txt new");
    EXPECT_TRUE(sheet->submitButton()->isDefault());
    EXPECT_EQ(sheet->dismissButton()->text(), "Cancel");
    UITest::saveArtifact(UITest::grab(*sheet), "chat-edit-sheet");

    // Spaces and line breaks alone do not count as a message, so there is nothing to submit.
    sheet->editor()->setPlainText("  \n ");
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    sheet->editor()->setPlainText("script:reply edited");
    // The second click comes before the first request is answered. An edit is sent as a "rewind
    // session" action, and one count proves that the second click sent nothing.
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    EXPECT_EQ(screen.count("rewind session"), 1);
    EXPECT_FALSE(sheet->dismissButton()->isEnabled());
    // Escape and close() reach a dialog by different ways, reject() and the close event, so both
    // have to be refused while the request is under way.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    screen.settle();
    EXPECT_TRUE(sheet->isVisible()) << "neither Escape nor the window's close while submitting";
    UITest::saveArtifact(UITest::grab(*sheet), "chat-edit-sheet-submitting");

    ASSERT_TRUE(screen.context.actions->complete(
        "rewind session", ActionResult<Rewound>{std::nullopt, "Operation ID was reused for a different edit."}));
    screen.settle();
    // The failure must leave the very same sheet open, so that the reason is shown beside the text
    // the user wrote.
    ASSERT_EQ(screen.view->editSheet(), sheet);
    EXPECT_EQ(UITest::child<QLabel>(*sheet, "editError")->text(), "Operation ID was reused for a different edit.");
    // After a failure the sheet can just be left: submitting stays disabled and the other button
    // changes from "Cancel" to "Close".
    EXPECT_EQ(sheet->dismissButton()->text(), "Close");
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    UITest::saveArtifact(UITest::grab(*sheet), "chat-edit-sheet-failed");
    QTest::mouseClick(sheet->dismissButton(), Qt::LeftButton);
    screen.settle();
    EXPECT_EQ(screen.view->editSheet(), nullptr);
    EXPECT_EQ(screen.view->model().editingMessage(), std::nullopt);
}

} // namespace ChatProjectControlsTests
