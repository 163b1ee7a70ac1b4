// The status panel's card, the notices and the review dialog of preview commands waiting for
// approval, over a mirror the tests fill and model actions that only record.
#include "Ambrel/UI/Approvals/PreviewApprovalCard.hpp"
#include "Ambrel/UI/Approvals/PreviewApprovalDialog.hpp"
#include "Ambrel/UI/Approvals/PreviewApprovalNotices.hpp"
#include "Ambrel/UI/MenuBar/MenuBarView.hpp"
#include "Ambrel/UI/Shell/StatusPanelWindow.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace Ambrel::UI;
using Ambrel::Tunnels::PendingPreviewApproval;
using Answer = ActionResult<std::optional<std::string>>;

namespace {

// The `<` and `&` in the last path component matter: shown in rich text unescaped they would be
// read as markup, which the card's tooltip check below relies on.
const std::string folder = "/home/u/a<b&c";

// The id and the folder are the same in every approval built here, so two of them differ only in
// digest and commands. That lets a test replace one waiting configuration by another for the same
// folder.
PendingPreviewApproval waiting(std::string digest, std::vector<std::string> commands)
{
    PendingPreviewApproval approval{"p-1", folder, std::move(digest), {}};
    for (auto& command : commands)
        approval.commands.push_back({std::move(command), folder});
    return approval;
}

// Replaces the whole list rather than adding to it, so an empty vector means that nothing waits
// any more. Several tests check widgets or notices right after this call without running events,
// so they need the views to follow within it.
void setPending(UITest::FakeUIContext& context, std::vector<PendingPreviewApproval> pending)
{
    context.mirror.apply({ModelField::PendingPreviewApprovals},
        [&](ModelState& state) { state.pendingPreviewApprovals = std::move(pending); });
}

// The command labels share one object name, so the result has one text per command, in the order
// in which the labels are found. Comparing it with a list therefore checks number, order and text
// at once.
QStringList commandTexts(QWidget& dialog)
{
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>(QStringLiteral("approvalCommand")))
        texts << label->text();
    return texts;
}

} // namespace

TEST(PreviewApprovalDialog, ShowsTheTextThatRunsWithEscapesAndWhole)
{
    UITest::FakeUIContext context;
    // 17 characters before the run, 280 in it and 7 after it make 304, just over the 300 asserted
    // next. The run has no spaces, so wrapping only between words could not fit it.
    const std::string longCommand = "exec python3 -c '" + std::string(280, 'x') + "' $PORT";
    ASSERT_GE(longCommand.size(), 300u);
    // A carriage return can make a terminal write the second half over "echo ok", and U+202E
    // reverses the direction of the text after it. Either could make the command look different
    // from what runs.
    setPending(context, {waiting("ab12", {"echo ok\rrm -rf ~ \u202Etxt.sh", longCommand})});
    PreviewApprovalDialog dialog(context, folder);
    // The dialog lives on the stack, so deleting itself when Escape closes it would free memory
    // that was never allocated on the heap. It is also read after it has closed.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    // Lets the layout run, since the widths and heights compared below mean nothing before it.
    QApplication::processEvents();

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Approve Preview Commands"));
    EXPECT_EQ(UITest::child<QLabel>(dialog, QStringLiteral("approvalFolder"))->text(), QString::fromStdString(folder));
    EXPECT_EQ(UITest::child<QLabel>(dialog, QStringLiteral("approvalDigest"))->text(), QStringLiteral("ab12"));
    // The expected text holds a backslash and an "r" as two visible characters, followed by the
    // "rm" of the command. The ordinary long command has to come through unchanged and uncut.
    EXPECT_EQ(commandTexts(dialog),
        (QStringList{QStringLiteral("echo ok\\rrm -rf ~ \\u202Etxt.sh"), QString::fromStdString(longCommand)}));
    // The long command wraps inside the dialog and its label is as tall as its lines.
    const auto labels = dialog.findChildren<QLabel*>(QStringLiteral("approvalCommand"));
    ASSERT_EQ(labels.size(), 2);
    QLabel* whole = labels[1];
    EXPECT_LE(whole->width(), dialog.width());
    // A label lower than its height for this width would cut off the last lines of the command.
    EXPECT_GE(whole->height(), whole->heightForWidth(whole->width()));
    EXPECT_GT(whole->height(), 2 * whole->fontMetrics().height());
    UITest::saveArtifact(UITest::grab(dialog), "preview-approval-dialog");

    auto* approve = UITest::child<QPushButton>(dialog, QStringLiteral("approvePreviewCommands"));
    auto* decline = UITest::child<QPushButton>(dialog, QStringLiteral("declinePreviewCommands"));
    // A default or auto-default button in a dialog is pressed by Enter, so a stray key press could
    // approve or decline. All four flags have to be off.
    EXPECT_FALSE(approve->isDefault() || approve->autoDefault() || decline->isDefault() || decline->autoDefault());

    // Escape answers nothing.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    // Closing is not a decline: no action at all may have been started.
    EXPECT_TRUE(context.actions->recorded().empty());
}

TEST(PreviewApprovalDialog, AnswersShowRefusalsAndFollowTheList)
{
    UITest::FakeUIContext context;
    setPending(context, {waiting("ab12", {"npm run dev"})});
    // The QPointer turns null when the dialog is deleted, which is how the end of the test sees
    // that it has gone.
    QPointer<PreviewApprovalDialog> dialog = PreviewApprovalDialog::present(context, folder);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(PreviewApprovalDialog::present(context, folder), dialog.data());
    auto* error = UITest::child<QLabel>(*dialog, QStringLiteral("approvalError"));

    QTest::mouseClick(UITest::child<QPushButton>(*dialog, QStringLiteral("approvePreviewCommands")), Qt::LeftButton);
    ASSERT_EQ(context.actions->recorded(), std::vector<std::string>{"approvePreviewCommands"});
    const std::string changed = "These preview commands changed. Review them again.";
    // The action itself succeeds here; the text inside its value is the refusal. An empty
    // optional, as in the decline below, means that the answer was accepted.
    ASSERT_TRUE(context.actions->complete("approvePreviewCommands", Answer{std::optional<std::string>(changed), {}}));
    EXPECT_TRUE(error->isVisibleTo(dialog));
    EXPECT_EQ(error->text(), QString::fromStdString(changed));

    // New commands wait in place of the ones shown: the dialog shows them.
    setPending(context, {waiting("cd34", {"npm run dev -- --host"})});
    EXPECT_EQ(UITest::child<QLabel>(*dialog, QStringLiteral("approvalDigest"))->text(), QStringLiteral("cd34"));
    EXPECT_EQ(commandTexts(*dialog), QStringList{QStringLiteral("npm run dev -- --host")});

    QTest::mouseClick(UITest::child<QPushButton>(*dialog, QStringLiteral("declinePreviewCommands")), Qt::LeftButton);
    ASSERT_TRUE(context.actions->complete("declinePreviewCommands", Answer{std::optional<std::string>(), {}}));
    EXPECT_FALSE(error->isVisibleTo(dialog));
    setPending(context, {});
    // Deferred deletions are not run by an ordinary pass over the events, so they are sent
    // explicitly before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}

TEST(PreviewApprovalNotices, OneNoticeEachTimeAConfigurationBeginsWaiting)
{
    UITest::FakeUIContext context;
    PreviewApprovalNotices notices(context);
    setPending(context, {waiting("ab12", {"npm run dev"})});
    // The same digest still waiting is no new event, so the count stays at one.
    setPending(context, {waiting("ab12", {"npm run dev"})});
    ASSERT_EQ(context.notifier.notifications().size(), 1u);
    // Taken as a copy because another notice is added before its handler is called.
    const auto notice = context.notifier.notifications()[0];
    EXPECT_EQ(notice.title, "Preview commands wait for approval");
    EXPECT_EQ(notice.body, folder);

    // Once the list has been empty, the same digest counts as newly waiting and gets a second
    // notice.
    setPending(context, {});
    setPending(context, {waiting("ab12", {"npm run dev"})});
    EXPECT_EQ(context.notifier.notifications().size(), 2u);

    // Clicking the notice opens the review.
    notice.onDefault();
    QPointer<PreviewApprovalDialog> dialog = PreviewApprovalDialog::present(context, folder);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QApplication::topLevelWidgets().count(dialog.data()), 1);
    // A dialog left open would be found by the search through top-level windows in the card test
    // below.
    delete dialog;
}

TEST(PreviewApprovalCard, StatusPanelShowsOneCardPerWaitingFolder)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth},
        [](ModelState& state) { state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{}; });
    MenuBarView view(context);
    view.resize(340, 500);
    EXPECT_EQ(view.findChildren<PreviewApprovalCard*>().size(), 0);
    setPending(context, {waiting("ab12", {"npm run dev"})});
    const auto cards = view.findChildren<PreviewApprovalCard*>();
    ASSERT_EQ(cards.size(), 1);
    auto* name = UITest::child<QLabel>(*cards[0], QStringLiteral("previewApprovalFolder"));
    // The card shows just the last path component, as plain text; the tooltip is rich text and so
    // needs the escaped form.
    EXPECT_EQ(name->text(), QStringLiteral("a<b&c"));
    EXPECT_TRUE(name->toolTip().contains(QStringLiteral("a&lt;b&amp;c")));
    view.show();
    view.setFixedWidth(340);
    QApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "preview-approval-card");

    QTest::mouseClick(UITest::child<QPushButton>(*cards[0], QStringLiteral("reviewPreviewCommands")), Qt::LeftButton);
    PreviewApprovalDialog* opened = nullptr;
    // The dialog is a window of its own, so it is looked for among the top-level widgets and not
    // among the view's children.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<PreviewApprovalDialog*>(window); dialog && dialog->isVisible())
            opened = dialog;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->folder(), folder);
    delete opened;

    setPending(context, {});
    // No events run in between, so the card must leave the view during the update; a deletion
    // merely queued would still find it here.
    EXPECT_EQ(view.findChildren<PreviewApprovalCard*>().size(), 0);
}

TEST(PreviewApprovalCard, StatusPanelShrinksWhenTheCardGoes)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth},
        [](ModelState& state) { state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{}; });
    StatusPanelWindow panel(new MenuBarView(context));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The height without a card is the baseline to which the panel has to return both times.
    const int bare = panel.height();
    setPending(context, {waiting("ab12", {"npm run dev"})});
    QApplication::processEvents();
    EXPECT_GT(panel.height(), bare);

    // Answered while the panel is open, and while it is closed (the review took the focus).
    setPending(context, {});
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), bare);
    setPending(context, {waiting("ab12", {"npm run dev"})});
    // The card goes while the panel is closed, so presenting it again must fit the height anew
    // instead of reusing the taller one.
    panel.close();
    setPending(context, {});
    panel.present();
    QApplication::processEvents();
    EXPECT_EQ(panel.height(), bare);
}
