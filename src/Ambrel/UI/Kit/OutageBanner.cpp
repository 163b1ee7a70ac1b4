/*
 * Shows an optional notice as two stacked labels in a warning-coloured card. The constructor
 * builds the whole widget tree once; render then only toggles visibility and replaces the two
 * texts.
 */
#include "Ambrel/UI/Kit/OutageBanner.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

QLabel* bannerText(qreal points, QFont::Weight weight, const AdaptiveColor& ink)
{
    // Has no parent yet: the card takes it over when its layout adds the label.
    auto* label = new WrapLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    return label;
}

} // namespace

OutageBanner::OutageBanner(QWidget* parent)
    : QWidget(parent)
    , title_(bannerText(13, QFont::DemiBold, Palette::ink))
    , detail_(bannerText(12, QFont::Normal, Palette::secondary))
{
    setObjectName(QStringLiteral("outageBanner"));
    auto* card = new CardFrame(10, Palette::warningBackground, Palette::warningBorder);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(4);
    title_->setObjectName(QStringLiteral("outageTitle"));
    detail_->setObjectName(QStringLiteral("outageDetail"));
    column->addWidget(title_);
    column->addWidget(detail_);
    auto* inset = new QVBoxLayout(this);
    inset->setContentsMargins(12, 8, 12, 8);
    inset->addWidget(card);
    // Hidden explicitly, so showing the parent window does not reveal an empty card before render
    // gets a notice.
    hide();
}

void OutageBanner::render(const std::optional<OutageNotice>& notice)
{
    // Without a notice the labels keep their previous texts, unseen until the next notice
    // overwrites them.
    setVisible(notice.has_value());
    if (!notice)
        return;
    title_->setText(QString::fromStdString(notice->title));
    detail_->setText(QString::fromStdString(notice->detail));
}

} // namespace Ambrel::UI
