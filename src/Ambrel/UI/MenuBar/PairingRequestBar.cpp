/*
 * Shows or hides a notice card to match an optional banner, and turns a click on its button into a
 * call of the callback given at construction. The button's label is fixed, while the title and
 * detail change with the banner.
 */
#include "Ambrel/UI/MenuBar/PairingRequestBar.hpp"

#include <QLabel>
#include <QPushButton>

namespace Ambrel::UI {

PairingRequestBar::PairingRequestBar(std::function<void()> review, QWidget* parent)
    : NoticeCard(Palette::card, Palette::accent, QMargins(12, 8, 12, 0), parent)
    , review_(new QPushButton(QString::fromUtf8(PairingRequestBanner::action)))
{
    setObjectName(QStringLiteral("pairingRequestBar"));
    setSymbol("link.badge.plus", Palette::accent);
    title()->setObjectName(QStringLiteral("pairingRequestTitle"));
    detail()->setObjectName(QStringLiteral("pairingRequestDetail"));
    review_->setObjectName(QStringLiteral("reviewPairingRequest"));
    addButton(review_);
    connect(review_, &QPushButton::clicked, this, [review = std::move(review)] { review(); });
}

void PairingRequestBar::render(const std::optional<PairingRequestBanner>& banner)
{
    // With no banner the card hides and keeps its old texts until the next banner overwrites them.
    setVisible(banner.has_value());
    if (banner)
        setTexts(QString::fromStdString(banner->title), QString::fromStdString(banner->detail));
}

} // namespace Ambrel::UI
