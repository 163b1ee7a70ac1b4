/*
 * Connects the edit sheet's widgets to its model, which holds the text and decides what is shown
 * and allowed. Typing goes from the editor to the model, the submit button calls the model, and
 * the model answers through two callbacks: one draws the sheet again from a fresh look, the other
 * closes it as accepted. Dismissing takes a separate path that asks the model first. The
 * constructor has to build all the widgets before the first render, which writes to nearly all of
 * them.
 */
#include "Ambrel/UI/Chat/MessageEditSheet.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace Ambrel::UI {

namespace {

// For texts of unknown length: they wrap within the sheet's fixed width and grow in height, and
// the plain format shows any markup in them as it is.
QLabel* wrappedText(qreal points, const AdaptiveColor& ink)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::get().font(points));
    setInk(*label, ink);
    return label;
}

} // namespace

MessageEditSheet::MessageEditSheet(const AmbrelProtocol::TimelineItem& item, bool running,
    MessageEditSheetModel::Submit submit, QWidget* parent)
    : Sheet(parent)
    , model_(item, running, std::move(submit))
{
    setObjectName(QStringLiteral("messageEditSheet"));
    setWindowTitle(QString::fromUtf8(MessageEditSheetModel::title));
    setFixedWidth(sheetWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    auto* title = plainLabel(QString::fromUtf8(MessageEditSheetModel::title), 17, QFont::DemiBold);
    stack->addWidget(title);
    explanation_ = wrappedText(12, Palette::secondary);
    stack->addWidget(explanation_);
    attachmentsNote_ = wrappedText(12, Palette::secondary);
    attachmentsNote_->setObjectName(QStringLiteral("attachmentsNote"));
    stack->addWidget(attachmentsNote_);
    // This call and buttonRow below also set the editor, progress and button members, so both must
    // come before the code that uses those. The stretch of 1 gives the editor any spare height.
    stack->addWidget(editorFrame(), 1);
    error_ = wrappedText(12, Palette::danger);
    error_->setObjectName(QStringLiteral("editError"));
    // Lets the user select and copy the failure's text.
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(error_);
    stack->addWidget(buttonRow());

    // The text is set before textChanged is connected, so filling the editor does not write back
    // to the model. The cursor then goes behind the last character, ready to continue the message.
    editor_->setPlainText(QString::fromStdString(model_.text()));
    editor_->moveCursor(QTextCursor::End);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { model_.setText(editor_->toPlainText().toStdString()); });
    model_.setOnChange([this] { render(); });
    // Calls done directly and not reject, so the check there cannot hold back a finished
    // submission.
    model_.setOnFinished([this] { done(QDialog::Accepted); });
    render();
    editor_->setFocus();
}

MessageEditSheet* MessageEditSheet::present(QWidget* parent, const AmbrelProtocol::TimelineItem& item, bool running,
    MessageEditSheetModel::Submit submit, std::function<void()> onClosed)
{
    auto* sheet = new MessageEditSheet(item, running, std::move(submit), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The finished signal comes for an accepted and for a dismissed sheet alike, and onClosed is
    // not told which. It may be empty, hence the check.
    connect(sheet, &QDialog::finished, sheet, [onClosed = std::move(onClosed)] {
        if (onClosed)
            onClosed();
    });
    sheet->open();
    return sheet;
}

// Creates the editor and returns the frame around it without a parent; the caller's layout takes
// it over.
QWidget* MessageEditSheet::editorFrame()
{
    auto* frame = new CardFrame(9, Palette::background, Palette::border);
    auto* inside = new QVBoxLayout(frame);
    inside->setContentsMargins(8, 8, 8, 8);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("editText"));
    editor_->setAccessibleName(QString::fromUtf8(MessageEditSheetModel::title));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(Theme::get().font(14));
    // Tab moves on to the buttons instead of putting a tab character into the message, so the
    // sheet can be used by keyboard alone.
    editor_->setTabChangesFocus(true);
    // Neither the viewport nor the editor paints a background, so the card's own fill and rounded
    // border show through.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    setInk(*editor_, Palette::ink);
    editor_->setMinimumHeight(editorMinimumHeight);
    inside->addWidget(editor_);
    return frame;
}

QWidget* MessageEditSheet::buttonRow()
{
    auto* row = new QWidget;
    auto* across = new QHBoxLayout(row);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(8);
    progress_ = new QWidget;
    auto* working = new QHBoxLayout(progress_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(8);
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 makes Qt show a busy bar without a percentage, as there is no measured
    // progress to report.
    spinner->setRange(0, 0);
    spinner->setFixedSize(48, 8);
    spinner->setTextVisible(false);
    working->addWidget(spinner);
    auto* progressText = plainLabel(QString::fromUtf8(MessageEditSheetModel::progressText), 12);
    progressText->setObjectName(QStringLiteral("editProgress"));
    setInk(*progressText, Palette::secondary);
    working->addWidget(progressText);
    across->addWidget(progress_);
    across->addStretch(1);
    dismiss_ = new QPushButton;
    dismiss_->setObjectName(QStringLiteral("editDismiss"));
    // Without this, a push button in a dialog can become the default when focused and take the
    // Enter key; that role is meant for the submit button. The button's text is set in render, as
    // it can change with the state.
    dismiss_->setAutoDefault(false);
    connect(dismiss_, &QPushButton::clicked, this, &MessageEditSheet::reject);
    across->addWidget(dismiss_);
    submit_ = new QPushButton(plainActionText(MessageEditSheetModel::submitTitle));
    submit_->setObjectName(QStringLiteral("editSubmit"));
    submit_->setAccessibleName(QString::fromUtf8(MessageEditSheetModel::submitTitle));
    submit_->setDefault(true);
    connect(submit_, &QPushButton::clicked, this, [this] { model_.submit(); });
    across->addWidget(submit_);
    return row;
}

// Copies the model's look to the widgets. The editor's text is deliberately not among them: only
// the constructor writes it, so a render while the user types keeps the cursor and the undo
// history.
void MessageEditSheet::render()
{
    const auto look = model_.look();
    // On the first call shown_ is empty and equals no look, so everything is set once. After that
    // an unchanged look costs no relayout.
    if (shown_ == look)
        return;
    explanation_->setText(QString::fromStdString(look.explanation));
    attachmentsNote_->setText(QString::fromStdString(look.attachmentsNote.value_or("")));
    // A missing note or error hides its label as well as emptying it, so it takes no room or
    // spacing in the column.
    attachmentsNote_->setVisible(look.attachmentsNote.has_value());
    editor_->setReadOnly(!look.editorEnabled);
    editor_->setEnabled(look.editorEnabled);
    const QString error = QString::fromStdString(look.error.value_or(""));
    error_->setText(error);
    error_->setAccessibleName(error);
    error_->setVisible(look.error.has_value());
    progress_->setVisible(look.progress);
    dismiss_->setText(QString::fromStdString(look.dismissTitle));
    dismiss_->setAccessibleName(dismiss_->text());
    dismiss_->setEnabled(look.dismissEnabled);
    submit_->setEnabled(look.submitEnabled);
    shown_ = look;
    // Showing or hiding the notes changes the height needed. The width stays at 580, as it is
    // fixed.
    adjustSize();
}

// Escape, "Cancel" and the window's close button all come here.
void MessageEditSheet::reject()
{
    // Returning without closing is enough for the window's close button too: QDialog ignores the
    // close event when the dialog is still visible after reject.
    if (!model_.canDismiss())
        return;
    QDialog::reject();
}

} // namespace Ambrel::UI
