/*
 * Draws push button backgrounds as rounded fills and fixes their size, leaving labels and
 * everything else to the Fusion style it wraps.
 */
#include "Ambrel/UI/MainWindow/SidebarPillStyle.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace Ambrel::UI {

// A named base style gives the same label drawing on each platform; the proxy takes ownership of
// it.
SidebarPillStyle::SidebarPillStyle(bool square)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , square_(square)
{
}

qreal SidebarPillStyle::fillOpacity(bool pressed, bool hovering)
{
    return pressed ? 0.16 : hovering ? 0.12 : 0.08;
}

void SidebarPillStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    // Only the bevel is replaced; Fusion still draws the button's text and icon over it.
    if (element != CE_PushButtonBevel) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A checked button counts as pressed, so it keeps the stronger fill.
    const bool pressed = option->state & (State_Sunken | State_On);
    const bool hovering = option->state & State_MouseOver;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(option->rect), 10, 10);
    painter->fillPath(pill, Theme::get().color(Palette::ink, fillOpacity(pressed, hovering)));
    if (option->state & State_HasFocus) {
        painter->setPen(QPen(Theme::get().color(Palette::accent), 1.5));
        painter->drawPath(pill);
    }
    painter->restore();
}

QSize SidebarPillStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
    const QWidget* widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // The base width follows the contents: 90 by 26 becomes 90 by 34, or 34 by 34 when square.
    if (type == CT_PushButton) {
        result.setHeight(34);
        if (square_)
            result.setWidth(34);
    }
    return result;
}

} // namespace Ambrel::UI
