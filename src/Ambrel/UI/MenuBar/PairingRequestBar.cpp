#include "Ambrel/UI/MenuBar/PairingRequestBar.hpp"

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

QLabel* barText(qreal points, QFont::Weight weight, const AdaptiveColor& ink)
{
    auto* label = new WrapLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setInk(*label, ink);
    return label;
}

} // namespace

PairingRequestBar::PairingRequestBar(std::function<void()> review, QWidget* parent)
    : QWidget(parent)
    , title_(barText(13, QFont::DemiBold, Palette::ink))
    , detail_(barText(12, QFont::Normal, Palette::secondary))
    , review_(new QPushButton(QString::fromUtf8(PairingRequestBanner::action)))
{
    setObjectName(QStringLiteral("pairingRequestBar"));
    auto* card = new CardFrame(10, Palette::card, Palette::accent);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(decorativeSymbol("link.badge.plus", Palette::accent, 18), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_->setObjectName(QStringLiteral("pairingRequestTitle"));
    detail_->setObjectName(QStringLiteral("pairingRequestDetail"));
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    review_->setObjectName(QStringLiteral("reviewPairingRequest"));
    row->addWidget(review_, 0, Qt::AlignVCenter);
    connect(review_, &QPushButton::clicked, this, [review = std::move(review)] { review(); });
    auto* inset = new QVBoxLayout(this);
    inset->setContentsMargins(12, 8, 12, 0);
    inset->addWidget(card);
    hide();
}

void PairingRequestBar::render(const std::optional<PairingRequestBanner>& banner)
{
    setVisible(banner.has_value());
    if (!banner)
        return;
    title_->setText(QString::fromStdString(banner->title));
    detail_->setText(QString::fromStdString(banner->detail));
}

} // namespace Ambrel::UI
