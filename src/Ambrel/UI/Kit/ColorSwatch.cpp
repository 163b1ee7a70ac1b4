/*
 * Fills a tile from a colour that is kept unresolved, so a change of appearance needs no more than
 * the repaint tied to the theme's signal.
 */
#include "Ambrel/UI/Kit/ColorSwatch.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>

namespace Ambrel::UI {

ColorSwatch::ColorSwatch(const AdaptiveColor& color, const QString& name, QWidget* parent)
    : QWidget(parent)
    , color_(color)
{
    setObjectName(name);
    setAccessibleName(name);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    painter.setPen(QPen(theme.color(Palette::cardBorder), 1));
    painter.setBrush(theme.color(color_));
    // Half a pixel in, the 1 px border covers whole pixels: 48 wide, its path runs from 0.5 to
    // 47.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace Ambrel::UI
