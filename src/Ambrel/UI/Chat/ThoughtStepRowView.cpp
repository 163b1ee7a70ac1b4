/*
 * Shows a collapsible thought: a clickable header above a text that is hidden while closed. The
 * open state lives in the shared expansion store under this row's id; the constructor reads it to
 * set the first look, and toggle writes it and then brings the header, chevron and text into line.
 * The text can be replaced at any time without changing whether the row is open.
 */
#include "Ambrel/UI/Chat/ThoughtStepRowView.hpp"

#include "Ambrel/UI/Chat/Disclosure.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

ThoughtStepRowView::ThoughtStepRowView(ExpansionState& expansion, std::string id, QWidget* parent)
    : QWidget(parent)
    , expansion_(expansion)
    , id_(std::move(id))
{
    setObjectName(QStringLiteral("thoughtStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QPushButton;
    header_->setObjectName(QStringLiteral("thoughtHeader"));
    header_->setFlat(true);
    header_->setCheckable(true);
    header_->setAccessibleName(tr("Thinking"));
    // A push button sizes itself by its own text, which is empty here, and not by the layout
    // placed inside it. This minimum gives the header its height.
    header_->setMinimumHeight(44);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(14, 0, 14, 0);
    line->setSpacing(7);
    auto* title = plainLabel(tr("Thinking"), 14);
    setInk(*title, Palette::secondary);
    line->addWidget(title);
    chevron_ = new DisclosureChevron;
    line->addWidget(chevron_);
    line->addStretch(1);
    column->addWidget(header_);

    text_ = new WrapLabel;
    text_->setObjectName(QStringLiteral("thoughtText"));
    text_->setFont(Theme::get().font(13));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setContentsMargins(14, 0, 14, 12);
    setInk(*text_, Palette::secondary);
    column->addWidget(text_);

    // A row built again for the same id starts as the user left it. The state is applied directly
    // here, while toggle goes through setRevealed.
    const bool open = isOpen();
    header_->setChecked(open);
    chevron_->setOpen(open);
    text_->setVisible(open);
    connect(header_, &QPushButton::clicked, this, &ThoughtStepRowView::toggle);
}

void ThoughtStepRowView::setText(const std::string& text) { text_->setText(QString::fromStdString(text)); }

bool ThoughtStepRowView::isOpen() const { return expansion_.isOpen(id_); }

void ThoughtStepRowView::toggle()
{
    // The new state comes from the store, not from the checkable button, which Qt has already
    // flipped before this slot runs.
    const bool open = !isOpen();
    expansion_.setOpen(id_, open);
    // Usually the button has this value already; setting it keeps the header right if the two had
    // drifted apart, and it does not emit clicked.
    header_->setChecked(open);
    chevron_->setOpen(open);
    setRevealed(*text_, open);
}

} // namespace Ambrel::UI
