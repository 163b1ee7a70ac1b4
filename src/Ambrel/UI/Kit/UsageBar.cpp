/*
 * Paints two capsules over each other: setFraction stores the share and asks for a repaint, and
 * paintEvent gets the front's width and tone from usageBarFront and fills it over the full-width
 * background. The height stays fractional for painting, while the widget itself takes whole
 * pixels. Colours are looked up at paint time, so a change of appearance needs only a repaint.
 */
#include "Ambrel/UI/Kit/UsageBar.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/UsageBarFront.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr int preferredBarWidth = 120;

void fillBarCapsule(QPainter& painter, const QRectF& area, const QColor& color)
{
    QPainterPath capsule;
    // Half the shorter side, so a front 3 wide and 6 high gets radius 1.5 rather than 3.
    qreal radius = std::min(area.height(), area.width()) / 2;
    capsule.addRoundedRect(area, radius, radius);
    painter.fillPath(capsule, color);
}

} // namespace

UsageBar::UsageBar(qreal height, QWidget* parent)
    : QWidget(parent)
    , height_(height)
{
    // Rounded up: a height of 4.5 makes a widget of 5, which leaves the capsule's lower edge
    // unclipped.
    setFixedHeight(static_cast<int>(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    markDecorative(this);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void UsageBar::setFraction(double fraction)
{
    // Not-a-number never equals itself, so compare its kind first.
    if (fraction == fraction_ || (std::isnan(fraction) && std::isnan(fraction_)))
        return;
    fraction_ = fraction;
    update();
}

QSize UsageBar::sizeHint() const { return {preferredBarWidth, static_cast<int>(std::ceil(height_))}; }

void UsageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    QRectF bar(0, 0, width(), height_);
    fillBarCapsule(painter, bar, theme.color(Palette::surface));
    auto front = usageBarFront(fraction_, bar.width(), bar.height());
    if (front.width > 0)
        fillBarCapsule(painter, QRectF(0, 0, front.width, height_), theme.color(front.tone));
}

} // namespace Ambrel::UI
