/*
 * Turns an optional notice into a warning-coloured card: a value shows it and fills both texts,
 * none hides it.
 */
#include "Ambrel/UI/Kit/OutageBanner.hpp"

#include <QLabel>

namespace Ambrel::UI {

OutageBanner::OutageBanner(QWidget* parent)
    : NoticeCard(Palette::warningBackground, Palette::warningBorder, QMargins(12, 8, 12, 8), parent)
{
    setObjectName(QStringLiteral("outageBanner"));
    title()->setObjectName(QStringLiteral("outageTitle"));
    detail()->setObjectName(QStringLiteral("outageDetail"));
}

void OutageBanner::render(const std::optional<OutageNotice>& notice)
{
    setVisible(notice.has_value());
    // Without a notice the old texts stay in the hidden labels until the next one replaces them.
    if (notice)
        setTexts(QString::fromStdString(notice->title), QString::fromStdString(notice->detail));
}

} // namespace Ambrel::UI
