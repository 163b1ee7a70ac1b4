/*
 * Shows one waiting configuration and carries the user's answer to the model. The mirror's
 * callback drives the window: it passes each new state to render(), which records in shown_ what
 * is on screen, and it closes the window once the folder stops waiting. answer() sends the
 * recorded digest through settle() and shows an error if one comes back. A successful answer does
 * not close the dialog itself; that is left to the mirror's callback.
 */
#include "Ambrel/UI/Approvals/PreviewApprovalDialog.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Selectable text in the fixed-width face, wrapped and never cut.
WrapLabel* monoText(const QString& name)
{
    // The label has no parent yet; the layout it is added to gives it one, and with it an owner.
    auto* label = new WrapLabel;
    label->setObjectName(name);
    label->setFont(Theme::get().mono());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QLabel* caption(const QString& text)
{
    auto* label = plainLabel(text, 11, QFont::DemiBold);
    setInk(*label, Palette::secondary);
    return label;
}

void clear(QVBoxLayout& layout)
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. For a stretch,
    // widget() is null and deleting it does nothing.
    while (QLayoutItem* item = layout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Runs on the model's strand; the sentence the user sees when nothing was answered.
asio::awaitable<std::optional<std::string>> settle(
    App::AppModel& model, bool approve, std::string folder, std::string digest)
{
    // Only an approval carries the digest; declining names just the folder. The awaitable starts
    // at the co_await below, and both strings live in this coroutine's frame until it ends.
    auto answering = approve ? model.approvePreviewCommands(folder, std::move(digest))
                             : model.declinePreviewCommands(folder);
    if (co_await std::move(answering))
        co_return std::nullopt;
    // An empty result means success, so a failure needs a sentence even when the model has
    // recorded no error.
    co_return model.lastError().get().value_or("The preview commands could not be answered.");
}

} // namespace

PreviewApprovalDialog::PreviewApprovalDialog(UIContext& context, std::string folder, QWidget* parent)
    : QDialog(parent)
    , context_(context)
    , folder_(std::move(folder))
{
    setObjectName(QStringLiteral("previewApprovalDialog"));
    // Closing destroys the dialog, so a pointer from present() must not be kept beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(PreviewApprovalsViewModel::dialogTitle.data(),
        static_cast<int>(PreviewApprovalsViewModel::dialogTitle.size())));
    setMinimumWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(6);
    layout->addWidget(caption(QStringLiteral("Project folder")));
    folderText_ = monoText(QStringLiteral("approvalFolder"));
    layout->addWidget(folderText_);
    layout->addSpacing(6);
    layout->addWidget(caption(QStringLiteral("SHA-256")));
    digest_ = monoText(QStringLiteral("approvalDigest"));
    layout->addWidget(digest_);
    layout->addSpacing(6);
    layout->addWidget(caption(QStringLiteral("Commands")));

    auto* scroll = new QScrollArea;
    // It holds text only: Tab goes on to the answers.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The list follows the width of the viewport, so long commands wrap and no horizontal bar is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    commands_ = new QVBoxLayout(list);
    commands_->setContentsMargins(0, 0, 0, 0);
    commands_->setSpacing(8);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* warning = new WrapLabel(QStringLiteral("These commands run in your login shell with your account's rights."));
    warning->setObjectName(QStringLiteral("approvalWarning"));
    warning->setFont(Theme::get().font(12, QFont::Medium));
    layout->addSpacing(6);
    layout->addWidget(warning);
    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("approvalError"));
    setInk(*error_, Palette::danger);
    error_->hide();
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    decline_ = new QPushButton(QStringLiteral("Decline"));
    approve_ = new QPushButton(QStringLiteral("Approve"));
    // Neither answer may come from a stray Return.
    for (QPushButton* button : {decline_, approve_}) {
        // A QPushButton inside a QDialog is auto-default unless told otherwise, so this has to be
        // switched off explicitly.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setAccessibleName(button->text());
        buttons->addWidget(button);
    }
    decline_->setObjectName(QStringLiteral("declinePreviewCommands"));
    approve_->setObjectName(QStringLiteral("approvePreviewCommands"));
    layout->addLayout(buttons);
    connect(decline_, &QPushButton::clicked, this, [this] { answer(false); });
    connect(approve_, &QPushButton::clicked, this, [this] { answer(true); });

    // Stays after the widgets are built, because render() writes to them.
    context_.mirror.watch({ModelField::PendingPreviewApprovals}, this, [this](const ModelState& state) {
        const auto* waiting = PreviewApprovalsViewModel::find(state.pendingPreviewApprovals, folder_);
        // Reached after an answer given here and also when the entry disappears for another
        // reason. The return keeps the null pointer from being dereferenced below.
        if (!waiting) {
            close();
            return;
        }
        render(PreviewApprovalsViewModel::review(*waiting));
    });
}

PreviewApprovalDialog* PreviewApprovalDialog::present(UIContext& context, const std::string& folder)
{
    PreviewApprovalDialog* dialog = nullptr;
    // A closed dialog can linger until its deferred deletion runs; the visibility test skips it,
    // so a new one is made instead.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<PreviewApprovalDialog*>(window); open && open->folder() == folder && open->isVisible())
            dialog = open;
    if (!dialog) {
        // Without a parent the dialog is owned by nobody and is freed by its delete-on-close
        // attribute. open() returns at once rather than waiting for an answer.
        dialog = new PreviewApprovalDialog(context, folder);
        dialog->open();
    }
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void PreviewApprovalDialog::render(const PreviewApprovalsViewModel::Review& review)
{
    // The watched field covers other folders too. Skipping an equal review keeps the user's text
    // selection when only another folder's entry changed.
    if (shown_ && *shown_ == review)
        return;
    folderText_->setText(QString::fromStdString(review.folder));
    digest_->setText(QString::fromStdString(review.digest));
    clear(*commands_);
    for (const auto& command : review.commands) {
        auto* text = monoText(QStringLiteral("approvalCommand"));
        text->setText(QString::fromStdString(command.text));
        commands_->addWidget(text);
        auto* where = new WrapLabel(QStringLiteral("in %1").arg(QString::fromStdString(command.folder)));
        where->setObjectName(QStringLiteral("approvalCommandFolder"));
        where->setFont(Theme::get().monoSmall());
        setInk(*where, Palette::secondary);
        commands_->addWidget(where);
    }
    // Keeps a short list at the top; clear() removes this stretch before the next fill.
    commands_->addStretch();
    // Recorded together with the text, so the digest answer() sends belongs to the commands on
    // screen.
    shown_ = review;
}

void PreviewApprovalDialog::answer(bool approve)
{
    // Before the first render there is no digest to answer for.
    if (!shown_)
        return;
    error_->hide();
    // Both stay disabled until the result arrives, so one review cannot be answered twice at the
    // same time.
    decline_->setEnabled(false);
    approve_->setEnabled(false);
    // The folder and digest are copied into the first lambda, so the model's work does not read
    // the dialog's members. If the digest on screen is A and the configuration then changes to B,
    // an approval already clicked still names A.
    context_.actions.run<std::optional<std::string>>(approve ? "approvePreviewCommands" : "declinePreviewCommands", this,
        [approve, folder = folder_, digest = shown_->digest](App::AppModel& model) {
            return settle(model, approve, folder, digest);
        },
        [this](ActionResult<std::optional<std::string>> result) {
            // Enabled again on every outcome, so a failed answer can be retried. result.error
            // reports that the action itself failed; a sentence inside result.value comes from
            // settle(). With neither, nothing is shown.
            decline_->setEnabled(true);
            approve_->setEnabled(true);
            if (result.error)
                showError(*result.error);
            else if (result.value && *result.value)
                showError(**result.value);
        });
}

void PreviewApprovalDialog::showError(const std::string& error)
{
    error_->setText(QString::fromStdString(error));
    error_->setAccessibleName(error_->text());
    error_->show();
}

} // namespace Ambrel::UI
