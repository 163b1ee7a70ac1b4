#include "Ambrel/UI/Kit/DesignIcon.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace Ambrel::UI {

namespace {
constexpr int tileSide = 48;
constexpr qreal tileRadius = 14;
constexpr int symbolSide = 23;
constexpr qreal tileFillOpacity = 0.1;
} // namespace

DesignIcon::DesignIcon(std::string symbol, const AdaptiveColor& tint, QWidget* parent)
    : QWidget(parent)
    , symbol_(std::move(symbol))
    , tint_(tint)
{
    setFixedSize(tileSide, tileSide);
    markDecorative(this);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DesignIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), tileRadius, tileRadius);
    painter.fillPath(tile, theme.color(tint_, tileFillOpacity));
    QPixmap picture = theme.symbol(symbol_, theme.color(tint_), symbolSide);
    QRectF target(QPointF(0, 0), QSizeF(symbolSide, symbolSide));
    target.moveCenter(QRectF(rect()).center());
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

} // namespace Ambrel::UI
