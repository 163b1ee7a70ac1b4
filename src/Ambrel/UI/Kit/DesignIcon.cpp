/*
 * Paints a rounded tile and a symbol centred on it, both from one tint that stays unresolved until
 * each paint. A change of appearance therefore needs only a repaint, which also asks the theme for
 * the symbol's picture in the new colour.
 */
#include "Ambrel/UI/Kit/DesignIcon.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace Ambrel::UI {

namespace {
constexpr int iconTileSide = 48;
constexpr qreal iconTileRadius = 14;
constexpr int iconSymbolSide = 23;
constexpr qreal iconTileFillOpacity = 0.1;
} // namespace

DesignIcon::DesignIcon(std::string symbol, const AdaptiveColor& tint, QWidget* parent)
    : QWidget(parent)
    , symbol_(std::move(symbol))
    , tint_(tint)
{
    setFixedSize(iconTileSide, iconTileSide);
    markDecorative(this);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DesignIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), iconTileRadius, iconTileRadius);
    painter.fillPath(tile, theme.color(tint_, iconTileFillOpacity));
    QPixmap picture = theme.symbol(symbol_, theme.color(tint_), iconSymbolSide);
    // The target is 23 logical pixels square whatever the pixmap's own pixel size, so a denser
    // picture is scaled to fit. Centred in the 48 px tile, it starts at 12.5.
    QRectF target(QPointF(0, 0), QSizeF(iconSymbolSide, iconSymbolSide));
    target.moveCenter(QRectF(rect()).center());
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

} // namespace Ambrel::UI
