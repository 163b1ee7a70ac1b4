/*
 * Shows one shell command in a box with a button to copy it and a button to run it. Both buttons
 * work from the stored command string, not from the label, so a selection in the text has no
 * effect on them. Copying changes the button's text and icon for good, while each run sets or
 * clears the error line from the launcher's answer.
 */
#include "Ambrel/UI/Settings/AgentCommandRow.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Platform/TerminalLauncher.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

// An empty `run` is replaced by a launcher made afresh for each click, so runInTerminal can call
// run_ without testing it.
AgentCommandRow::AgentCommandRow(const QString& title, const QString& command, RunInTerminal run, QWidget* parent)
    : QWidget(parent)
    , command_(command)
    , run_(run ? std::move(run) : [](const std::string& text) { return Platform::TerminalLauncher().run(text); })
{
    setObjectName(QStringLiteral("agentCommandRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = plainLabel(title, 11);
    setInk(*caption, Palette::secondary);
    column->addWidget(caption);

    // The box is named after its title and command, so that assistive technology tells the
    // rows' buttons apart.
    auto* box = new CardFrame(8, Palette::surface, std::nullopt);
    box->setObjectName(QStringLiteral("commandBox"));
    box->setAccessibleName(title + QStringLiteral(": ") + command);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    auto* text = new QLabel(command);
    text->setObjectName(QStringLiteral("command"));
    // QLabel would otherwise guess the format, and a command containing something like <b> could
    // be read as markup instead of being shown as typed.
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::get().mono());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long command wraps at its spaces rather than widening the page.
    text->setWordWrap(true);
    // An explicit minimum replaces the label's own hint in the layout, so one long word without
    // spaces cannot hold the row wide.
    text->setMinimumWidth(80);
    text->setAccessibleName(command);
    line->addWidget(text, 1);

    copy_ = new QPushButton(QStringLiteral("Copy"));
    copy_->setObjectName(QStringLiteral("copyCommand"));
    copy_->setToolTip(QStringLiteral("Copy command"));
    connect(copy_, &QPushButton::clicked, this, &AgentCommandRow::copyCommand);
    // Needs copy_ to exist; copied_ is still false, so the button starts with the document icon.
    refreshCopyIcon();
    line->addWidget(copy_);

    runButton_ = new QPushButton(QStringLiteral("Run in Terminal"));
    runButton_->setObjectName(QStringLiteral("runInTerminal"));
    runButton_->setToolTip(QStringLiteral("Open Terminal and run this command"));
    setSymbolIcon(*runButton_, "terminal", Palette::ink, 14);
    connect(runButton_, &QPushButton::clicked, this, &AgentCommandRow::runInTerminal);
    line->addWidget(runButton_);
    column->addWidget(box);

    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("terminalError"));
    error_->setFont(Theme::get().font(11));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*error_, Palette::danger);
    error_->hide();
    column->addWidget(error_);
}

// The flag is set before the icon is refreshed, because refreshCopyIcon chooses by it. Nothing
// sets it back, so a second click copies again but looks the same.
void AgentCommandRow::copyCommand()
{
    Clipboard::copy(command_);
    copied_ = true;
    copy_->setText(QStringLiteral("Copied"));
    refreshCopyIcon();
}

void AgentCommandRow::refreshCopyIcon()
{
    setSymbolIcon(*copy_, copied_ ? "checkmark" : "doc.on.doc", Palette::ink, 14);
}

void AgentCommandRow::runInTerminal()
{
    // The answer tells only whether a terminal was opened, not how the command fared in it. A
    // failed run shows the error, and a later successful one empties and hides it.
    const bool opened = run_(command_.toStdString());
    error_->setText(opened ? QString() : QString::fromUtf8(terminalErrorText));
    error_->setVisible(!opened);
}

} // namespace Ambrel::UI
