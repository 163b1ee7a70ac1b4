/*
 * Lays out one user message against the right edge and handles its copy, rewind and edit actions.
 * The constructor builds the fixed widgets once; render then compares the new model with the shown
 * one, refills the texts and rebuilds chips and buttons just when their lists changed. Buttons and
 * most menu entries meet in run, which reads the remembered model or calls the owner's callbacks.
 * Pointer enter and leave events change nothing but the opacity of the action row.
 */
#include "Ambrel/UI/Chat/UserMessageRowView.hpp"

#include "Ambrel/UI/Chat/ActionIcon.hpp"
#include "Ambrel/UI/Chat/AttachmentThumbs.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// The least free width, in pixels, kept to the left of a message, so that even a long one stays
// visibly off the leading edge.
constexpr int leadingRoom = 100;
constexpr qreal faintActions = 0.6;

const char* symbolOf(MessageAction action)
{
    switch (action) {
    case MessageAction::Copy:
        return "doc.on.doc";
    case MessageAction::Rewind:
        return "arrow.uturn.backward";
    case MessageAction::Edit:
        return "pencil";
    }
    // Reached just for a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new action is not handled.
    return "doc.on.doc";
}

QString objectNameOf(MessageAction action)
{
    switch (action) {
    case MessageAction::Copy:
        return QStringLiteral("copyMessage");
    case MessageAction::Rewind:
        return QStringLiteral("rewindMessage");
    case MessageAction::Edit:
        return QStringLiteral("editMessage");
    }
    return {};
}

// Deletes the widgets along with their layout items, since taking an item out of a layout leaves
// its widget on the parent. Nested layouts are not walked, so use it on flat rows.
void removeAll(QLayout& layout)
{
    while (auto* item = layout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

UserMessageRowView::UserMessageRowView(UIContext& context, Actions actions, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , actions_(std::move(actions))
{
    setObjectName(QStringLiteral("userMessageRow"));
    setAttribute(Qt::WA_Hover);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addSpacing(leadingRoom);
    // The stretch takes the spare width, which pushes the column to the right.
    outer->addStretch(1);
    column_ = new QVBoxLayout;
    column_->setSpacing(6);
    outer->addLayout(column_, 0);

    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("referenceChips"));
    new QHBoxLayout(chips_);
    chips_->layout()->setContentsMargins(0, 0, 0, 0);
    chips_->layout()->setSpacing(6);
    column_->addWidget(chips_, 0, Qt::AlignRight);

    attachments_ = new AttachmentThumbs(context.worker);
    column_->addWidget(attachments_, 0, Qt::AlignRight);

    bubble_ = new CardFrame(18, Palette::card, Palette::cardBorder);
    bubble_->setObjectName(QStringLiteral("messageBubble"));
    auto* bubbleLayout = new QVBoxLayout(bubble_);
    bubbleLayout->setContentsMargins(15, 10, 15, 10);
    text_ = new WrapLabel;
    text_->setObjectName(QStringLiteral("messageText"));
    text_->setFont(Theme::get().font(15));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setInk(*text_, Palette::ink);
    bubbleLayout->addWidget(text_);
    column_->addWidget(bubble_, 0, Qt::AlignRight);

    actionRow_ = new QWidget;
    actionRow_->setObjectName(QStringLiteral("messageActions"));
    actionLayout_ = new QHBoxLayout(actionRow_);
    actionLayout_->setContentsMargins(0, 0, 0, 0);
    actionLayout_->setSpacing(4);
    time_ = plainLabel({}, 11.5);
    time_->setObjectName(QStringLiteral("messageTime"));
    time_->setContentsMargins(0, 0, 6, 0);
    actionLayout_->addWidget(time_);
    setInk(*actionRow_, Palette::secondary);
    // The effect covers the whole row, so the time and the buttons fade together, and buttons
    // added later by renderButtons need no setup of their own.
    actionOpacity_ = new QGraphicsOpacityEffect(actionRow_);
    actionOpacity_->setOpacity(faintActions);
    actionRow_->setGraphicsEffect(actionOpacity_);
    column_->addWidget(actionRow_, 0, Qt::AlignRight);
}

void UserMessageRowView::render(const Model& model)
{
    if (shown_ == model)
        return;
    // Both comparisons must come before shown_ is replaced; afterwards they would compare the
    // model with its own copy and find no change. On the first render shown_ is empty, so both
    // parts are built.
    const bool chipsChanged = !shown_ || shown_->chips != model.chips;
    const bool buttonsChanged = !shown_ || shown_->buttons != model.buttons;
    shown_ = model;
    if (chipsChanged)
        renderChips(model);
    attachments_->render(model.attachments);
    attachments_->setVisible(!model.attachments.empty());
    setPlainText(*text_, shownLines(model.text));
    bubble_->setVisible(model.showsBubble);
    time_->setText(QString::fromStdString(model.timeText));
    if (buttonsChanged)
        renderButtons(model);
    // A short name: the text itself is read from the label.
    setAccessibleName(QStringLiteral("You: ") + QString::fromStdString(shortStart(model.text)));
}

void UserMessageRowView::renderChips(const Model& model)
{
    removeAll(*chips_->layout());
    for (const auto& chip : model.chips) {
        if (chip.prompt) {
            chips_->layout()->addWidget(new QuickStartTag(*chip.prompt, true));
            continue;
        }
        auto* label = plainLabel(shownName(chip.text), 11.5);
        label->setFont(Theme::get().monoSmall());
        setInk(*label, Palette::secondary);
        chips_->layout()->addWidget(label);
    }
    chips_->setVisible(!model.chips.empty());
}

void UserMessageRowView::renderButtons(const Model& model)
{
    // Index 0 is the time label, which stays. With three buttons the count is 4, and taking index
    // 1 three times brings it down to 1.
    while (actionLayout_->count() > 1) {
        auto* item = actionLayout_->takeAt(1);
        delete item->widget();
        delete item;
    }
    // The old copy button was just deleted, and the new list may have none, so the pointer is
    // cleared before the loop can set it again.
    copy_ = nullptr;
    for (auto action : model.buttons) {
        auto* button = new ActionIcon(symbolOf(action), QString::fromStdString(tooltipText(action)));
        button->setObjectName(objectNameOf(action));
        if (action == MessageAction::Copy)
            copy_ = button;
        // The lambda holds the action but no text. A render that changes the text and keeps the
        // buttons therefore still copies the current message.
        connect(button, &QToolButton::clicked, this, [this, action] { run(action); });
        actionLayout_->addWidget(button);
    }
}

void UserMessageRowView::run(MessageAction action)
{
    switch (action) {
    case MessageAction::Copy:
        // The feedback appears on the button itself, so this path needs one in the row; without it
        // the call does nothing.
        if (copy_ && shown_)
            copy_->copyWithFeedback(QString::fromStdString(shown_->text));
        return;
    case MessageAction::Rewind:
        // The callback may be empty, in which case the click is ignored.
        if (actions_.rewind)
            actions_.rewind();
        return;
    case MessageAction::Edit:
        if (actions_.edit)
            actions_.edit();
        return;
    }
}

void UserMessageRowView::setHovering(bool hovering) { actionOpacity_->setOpacity(hovering ? 1.0 : faintActions); }

void UserMessageRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void UserMessageRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void UserMessageRowView::contextMenuEvent(QContextMenuEvent* event)
{
    // Before the first render there is no model to list actions from, so no menu opens. popup
    // returns at once, which is why the menu has to delete itself on close.
    if (shown_)
        makeContextMenu()->popup(event->globalPos());
}

// Needs an earlier render, because it reads shown_ without a check. The row is the menu's parent,
// so a menu still open when the row is destroyed goes with it.
QMenu* UserMessageRowView::makeContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("messageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto action : shown_->menu) {
        auto* item = menu->addAction(QString::fromStdString(menuText(action)));
        if (action == MessageAction::Copy) {
            // The menu's copy gives no check mark.
            connect(item, &QAction::triggered, this, [this] { Clipboard::copy(QString::fromStdString(shown_->text)); });
            continue;
        }
        connect(item, &QAction::triggered, this, [this, action] { run(action); });
    }
    return menu;
}

} // namespace Ambrel::UI
