/*
 * Paints push button bevels and the menu bar in the theme's colours and leaves the other control
 * elements to Fusion. polish turns on hover for push buttons, so that the option drawControl
 * receives can carry State_MouseOver; drawControl then picks a fill from the state flags, or hands
 * the menu bar's elements to drawMenuBar. The style keeps no fields: colours are asked of the
 * theme at each paint.
 */
#include "Ambrel/UI/Kit/KitStyle.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>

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

// The menu bar on the window's own background, with no line under it: Fusion fills it with the
// palette's window colour and rules a line under each item and the empty end, a strip that
// stood apart from the tools beside it in either appearance.
void KitStyle::drawMenuBar(ControlElement element, const QStyleOption* option, QPainter* painter) const
{
    painter->fillRect(option->rect, Theme::get().color(Palette::background));
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The empty end of the bar has no text, so the background above is all it gets.
    if (element != CE_MenuBarItem || !item)
        return;
    painter->save();
    // Selected alone draws nothing; it needs a press, the pointer or the focus with it.
    if ((option->state & State_Selected) && (option->state & (State_Sunken | State_MouseOver | State_HasFocus))) {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(option->rect).adjusted(1.5, 2.5, -1.5, -2.5), 6, 6);
        painter->fillPath(shape, Theme::get().color(Palette::ink, option->state & State_Sunken ? 0.14 : 0.08));
    }
    int alignment = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    if (!proxy()->styleHint(SH_UnderlineShortcut, item, nullptr))
        alignment |= Qt::TextHideMnemonic;
    QPalette palette = item->palette;
    // Only this copy of the palette changes; drawItemText takes its pen from the role named in the
    // call.
    palette.setColor(QPalette::WindowText, Theme::get().color(Palette::ink));
    proxy()->drawItemText(painter, option->rect, alignment, palette, option->state & State_Enabled, item->text,
        QPalette::WindowText);
    painter->restore();
}

void KitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    if (element == CE_MenuBarItem || element == CE_MenuBarEmptyArea) {
        drawMenuBar(element, option, painter);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // The bevel alone is replaced: a button's label still goes to Fusion.
    if (element != CE_PushButtonBevel || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A checked button counts as pressed, so a flat one keeps its fill while it is on.
    const bool pressed = option->state & (State_Sunken | State_On);
    const bool hovering = (option->state & State_MouseOver) && (option->state & State_Enabled);
    // Leaves before the focus ring too, so a flat button shows the ring only while pressed or
    // checked.
    if ((button->features & QStyleOptionButton::Flat) && !pressed)
        return;
    // Disabled is tested first: a checked but disabled button gets 0.05, not 0.16.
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
