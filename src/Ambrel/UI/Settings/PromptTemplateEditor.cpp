/*
 * Shows the instructions of one quick-start tag in a text box and writes them to the user defaults
 * as they change. Typing, a reset and the undo of a reset all end in textEdited, which stores the
 * text and then renders. The render derives the buttons' state and the footnote from the prompt,
 * the text and beforeReset_, so it can run after any change.
 */
#include "Ambrel/UI/Settings/PromptTemplateEditor.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Platform/UserDefaults.hpp"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <utility>

namespace Ambrel::UI {

namespace {
constexpr qreal headingPoints = 13;
constexpr qreal footnotePoints = 11.5;
constexpr int rowSpacing = 10;
constexpr int buttonSpacing = 8;

QLabel* footnoteLabel(const QString& text)
{
    auto* label = new WrapLabel(text);
    label->setFont(Theme::get().font(footnotePoints));
    setInk(*label, Palette::secondary);
    return label;
}
} // namespace

PromptTemplateEditor::PromptTemplateEditor(QuickStartPrompt prompt, Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , prompt_(prompt)
    , defaults_(defaults)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(buttonSpacing);
    auto* heading = plainLabel("Instructions", headingPoints, QFont::DemiBold);
    setInk(*heading, Palette::ink);
    header->addWidget(heading);
    header->addStretch(1);
    undoReset_ = new QPushButton("Undo Reset");
    undoReset_->setObjectName("undoReset");
    restoreDefault_ = new QPushButton("Restore Default");
    restoreDefault_->setObjectName("restoreDefault");
    header->addWidget(undoReset_);
    header->addWidget(restoreDefault_);
    column->addLayout(header);

    editor_ = new QPlainTextEdit;
    editor_->setObjectName("instructions");
    editor_->setFont(Theme::get().mono());
    // Tab moves the focus on instead of typing a tab character, so the keyboard can leave the
    // text.
    editor_->setTabChangesFocus(true);
    editor_->setAccessibleName(QString::fromStdString(title(prompt) + " instructions"));
    // Filled before listening, so that opening the editor stores nothing.
    editor_->setPlainText(QString::fromStdString(storedTemplateText(prompt, defaults)));
    column->addWidget(editor_, 1);

    footnote_ = footnoteLabel({});
    footnote_->setObjectName("footnote");
    column->addWidget(footnote_);
    column->addWidget(
        footnoteLabel("Your message stays separate. Selecting a tag never sends a message or changes its text."));

    connect(editor_, &QPlainTextEdit::textChanged, this, &PromptTemplateEditor::textEdited);
    connect(restoreDefault_, &QPushButton::clicked, this, &PromptTemplateEditor::restoreDefault);
    connect(undoReset_, &QPushButton::clicked, this, &PromptTemplateEditor::undoReset);
    render();
}

std::vector<QWidget*> PromptTemplateEditor::controls() const
{
    // The header buttons sit above the text, so they come first; the page chains its tab order in
    // this sequence.
    return {undoReset_, restoreDefault_, editor_};
}

std::string PromptTemplateEditor::text() const
{
    return editor_->toPlainText().toStdString();
}

void PromptTemplateEditor::textEdited()
{
    // The whole text is stored, even when it is empty. beforeReset_ is left alone, so an undo
    // after more typing still brings back the text from before the reset.
    defaults_.set(customKey(prompt_), text());
    render();
}

void PromptTemplateEditor::replaceText(const std::string& text)
{
    // Stored once here, even when the text does not change (an empty text restored as empty).
    {
        // Unblocked, setPlainText would emit textChanged and the text could be stored twice, by
        // the signal and by the call below.
        const QSignalBlocker quiet(editor_);
        editor_->setPlainText(QString::fromStdString(text));
    }
    textEdited();
}

void PromptTemplateEditor::restoreDefault()
{
    // Taken first, because replaceText overwrites the editor and its render already reads
    // beforeReset_.
    beforeReset_ = text();
    replaceText(defaultInstructions(prompt_));
}

void PromptTemplateEditor::undoReset()
{
    // The button hides: the keyboard goes on in the text rather than jumping elsewhere.
    editor_->setFocus();
    // Emptied before replaceText, whose render must already see nothing left to undo. With nothing
    // kept, the stored text stays as it is.
    auto previous = std::exchange(beforeReset_, std::nullopt);
    if (previous)
        replaceText(*previous);
    render();
}

void PromptTemplateEditor::render()
{
    auto model = PromptTemplateEditorViewModel::make(prompt_, text(), beforeReset_);
    restoreDefault_->setEnabled(model.restoreDefaultEnabled);
    undoReset_->setVisible(model.undoResetVisible);
    footnote_->setText(QString::fromStdString(model.footnote));
}

} // namespace Ambrel::UI
