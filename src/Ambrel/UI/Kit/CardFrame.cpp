/*
 * Keeps adaptive colours and resolves them through the theme on each paint, so a change of
 * appearance needs only a repaint.
 */
#include "Ambrel/UI/Kit/CardFrame.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace Ambrel::UI {

CardFrame::CardFrame(qreal radius, const AdaptiveColor& fill, std::optional<AdaptiveColor> border, QWidget* parent)
    : QWidget(parent)
    , radius_(radius)
    , fill_(fill)
    , border_(border)
{
    // `qOverload<>` picks the `update()` without arguments, and the connection ends with this
    // widget.
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(shape, theme.color(fill_));
    if (!border_)
        return;
    // Half a pixel in, so the whole line lies inside the shape.
    QPainterPath line;
    // The radius shrinks with the inset so that line and edge stay parallel at the corners: a
    // radius of 10 gives 9.5.
    line.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
    painter.setPen(QPen(theme.color(*border_), 1));
    painter.drawPath(line);
}

} // namespace Ambrel::UI
