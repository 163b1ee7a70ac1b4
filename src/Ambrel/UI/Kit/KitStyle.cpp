#include "Ambrel/UI/Kit/KitStyle.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace Ambrel::UI {

namespace {

constexpr qreal buttonRadius = 8;

} // namespace

KitStyle::KitStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void KitStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // The fill follows the pointer.
    if (qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

void KitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButtonBevel || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool pressed = option->state & (State_Sunken | State_On);
    const bool hovering = (option->state & State_MouseOver) && (option->state & State_Enabled);
    if ((button->features & QStyleOptionButton::Flat) && !pressed)
        return;
    const qreal fill = !(option->state & State_Enabled) ? 0.05 : pressed ? 0.16 : hovering ? 0.12 : 0.08;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), buttonRadius, buttonRadius);
    painter->fillPath(shape, Theme::get().color(Palette::ink, fill));
    if (option->state & State_HasFocus) {
        painter->setPen(QPen(Theme::get().color(Palette::accent), 1.5));
        painter->drawPath(shape);
    }
    painter->restore();
}

} // namespace Ambrel::UI
