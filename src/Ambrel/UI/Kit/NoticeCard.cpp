/*
 * Lays out one row: an optional symbol, a title over a detail line, then buttons in the order they
 * were added. The constructor leaves the widget hidden and setTexts does not show it, so its user
 * must.
 */
#include "Ambrel/UI/Kit/NoticeCard.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr int noticeSymbolSize = 18;

QLabel* noticeText(qreal points, QFont::Weight weight, const AdaptiveColor& ink)
{
    auto* label = new WrapLabel;
    // Qt's default format guesses from the text and would render markup found in it.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    return label;
}

} // namespace

NoticeCard::NoticeCard(const AdaptiveColor& fill, const AdaptiveColor& border, QMargins inset, QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout)
    , title_(noticeText(13, QFont::DemiBold, Palette::ink))
    , detail_(noticeText(12, QFont::Normal, Palette::secondary))
{
    auto* card = new CardFrame(10, fill, border);
    card->setLayout(row_);
    row_->setContentsMargins(14, 10, 14, 10);
    row_->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    // Stretch 1 gives the texts the spare width, which pushes the buttons to the end.
    row_->addLayout(texts, 1);
    auto* place = new QVBoxLayout(this);
    // The inset is this widget's own margin, so the gap goes when it hides.
    place->setContentsMargins(inset);
    place->addWidget(card);
    hide();
}

void NoticeCard::setSymbol(std::string symbol, const AdaptiveColor& tint)
{
    // Index 0 puts the symbol before the texts even if buttons were added first.
    row_->insertWidget(0, decorativeSymbol(std::move(symbol), tint, noticeSymbolSize), 0, Qt::AlignTop);
}

void NoticeCard::addButton(QPushButton* button)
{
    row_->addWidget(button, 0, Qt::AlignVCenter);
}

void NoticeCard::setTexts(const QString& title, const QString& detail)
{
    title_->setText(title);
    detail_->setText(detail);
}

} // namespace Ambrel::UI
