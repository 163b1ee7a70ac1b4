/*
 * Builds the row for an agent's reply and keeps its copy button in step with pointer, focus and
 * copy feedback. setText stores the Markdown source in text_, and a click reads it at that moment,
 * so a copy takes the latest source rather than the rendered words. Hover events, the button's
 * focus events and its copiedChanged signal end in updateCopyVisibility, which works out the veil
 * afresh from the current state.
 */
#include "Ambrel/UI/Chat/AgentReplyRowView.hpp"

#include "Ambrel/UI/Chat/ActionIcon.hpp"
#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

const MarkdownView::Style& replyMarkdownStyle()
{
    // Built at the first call and kept until the program ends, so the reference stays good for any
    // view that holds on to it.
    static const MarkdownView::Style style{15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary};
    return style;
}

} // namespace

AgentReplyRowView::AgentReplyRowView(UIContext& context, const std::string& agentId, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agentReplyRow"));
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* tile = new CardFrame(12, Palette::surface, std::nullopt);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(8, 8, 8, 8);
    tileLayout->addWidget(new AgentIcon(agentId, 23));
    // 23 px of icon and a margin of 8 px on both sides make 39.
    tile->setFixedSize(39, 39);
    row->addWidget(tile, 0, Qt::AlignTop);

    auto* card = new CardFrame(12, Palette::surface, Palette::border);
    card->setObjectName(QStringLiteral("replyCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(6);
    markdown_ = new MarkdownView(replyMarkdownStyle(), context.browser);
    markdown_->setObjectName(QStringLiteral("replyText"));
    column->addWidget(markdown_);
    copy_ = new ActionIcon("doc.on.doc", tr("Copy"));
    copy_->setObjectName(QStringLiteral("copyReply"));
    setInk(*copy_, Palette::secondary);
    // Focus events of the button go to the button and not to the row, so the row listens in
    // through eventFilter.
    copy_->installEventFilter(this);
    column->addWidget(copy_, 0, Qt::AlignLeft);
    row->addWidget(card, 1);

    connect(copy_, &QToolButton::clicked, this, [this] { copy_->copyWithFeedback(QString::fromStdString(text_)); });
    connect(copy_, &ActionIcon::copiedChanged, this, [this] { updateCopyVisibility(); });
    updateCopyVisibility();
}

void AgentReplyRowView::setText(const std::string& markdown)
{
    // An unchanged text is skipped unless the view has no blocks yet: text_ starts empty, so a
    // first call with an empty reply would otherwise look unchanged and not reach the view.
    if (markdown == text_ && !markdown_->blocks().empty())
        return;
    text_ = markdown;
    markdown_->setText(markdown);
    // A short name that stops changing once the reply is a few words long, so that a streamed
    // reply does not send its whole text to a screen reader on every chunk.
    setAccessibleName(QStringLiteral("Reply: ") + QString::fromStdString(shortStart(markdown)));
}

void AgentReplyRowView::updateCopyVisibility()
{
    const bool shown = hovering_ || copy_->showsCopied() || copy_->hasFocus();
    // Veiled rather than faded by an effect, which would draw the button aside on every paint
    // of a scrolling transcript.
    copy_->setVeiled(!shown);
}

void AgentReplyRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    hovering_ = true;
    updateCopyVisibility();
}

void AgentReplyRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovering_ = false;
    updateCopyVisibility();
}

bool AgentReplyRowView::eventFilter(QObject* watched, QEvent* event)
{
    // Qt moves the focus before it sends these events, so hasFocus() already gives the new state
    // here.
    if (watched == copy_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateCopyVisibility();
    return QWidget::eventFilter(watched, event);
}

} // namespace Ambrel::UI
