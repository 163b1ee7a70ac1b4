/*
 * Shows a turning ring, or a still ellipsis when the theme reduces motion. An endless animation
 * feeds the angle that the ring is painted at, and each new value asks for a repaint. Showing the
 * widget and changing the motion setting both go through one method that starts or stops the
 * animation, while hiding stops it directly, so no timer runs for a mark that is hidden.
 */
#include "Ambrel/UI/Kit/SparkMark.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace Ambrel::UI {

namespace {
constexpr int turnMilliseconds = 1000;
constexpr qreal ringLineWidth = 1.75;
constexpr qreal ringInset = 2;
// The share of the circle the ring draws; the rest is its gap.
constexpr qreal ringShare = 0.72;
constexpr qreal ellipsisShare = 0.75;
} // namespace

SparkMark::SparkMark(qreal size, QWidget* parent)
    : QWidget(parent)
    , size_(size)
    , spin_(new QVariantAnimation(this))
{
    // Rounded up so that a fractional size fits: 13.5 gives a widget 14 wide, in which painting
    // centres the 13.5 square.
    int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    markDecorative(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(turnMilliseconds);
    // A loop count of -1 repeats until stop() is called.
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        angle_ = angle.toReal();
        update();
    });
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
    connect(&Theme::get(), &Theme::reduceMotionChanged, this, [this] { followMotionSetting(); });
}

bool SparkMark::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

void SparkMark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followMotionSetting();
}

void SparkMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Does not ask isVisible(), which can stay true when a window is minimised even though a hide
    // event arrives; the matching show event starts the turn again.
    spin_->stop();
}

void SparkMark::followMotionSetting()
{
    bool shouldSpin = isVisible() && !Theme::get().reduceMotion();
    // Already in the wanted state, so a repeated call does not throw a running turn back to the
    // top.
    if (shouldSpin == isSpinning())
        return;
    // Each showing starts the turn afresh from the top.
    angle_ = 0;
    if (shouldSpin)
        spin_->start();
    else
        spin_->stop();
    update();
}

void SparkMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (Theme::get().reduceMotion())
        paintEllipsis(painter);
    else
        paintRing(painter);
}

void SparkMark::paintRing(QPainter& painter) const
{
    QRectF square(0, 0, size_, size_);
    square.moveCenter(QRectF(rect()).center());
    // For a size of 16 the circle is 16 - 2 * 2 = 12 across. Half the line, 0.875, falls outside
    // it and stays within the inset of 2. The arc spans 0.72 * 360 * 16 = 4147.2, rounded to 4147.
    QRectF circle = square.adjusted(ringInset, ringInset, -ringInset, -ringInset);
    QPen pen(Theme::get().color(Palette::secondary), ringLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Rotation is about the painter's origin, so the origin moves to the circle's centre and back
    // again around it.
    painter.translate(circle.center());
    painter.rotate(angle_);
    painter.translate(-circle.center());
    // Angles in sixteenths of a degree; negative spans run clockwise from the top.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::round(ringShare * 360 * 16)));
}

void SparkMark::paintEllipsis(QPainter& painter) const
{
    const auto& theme = Theme::get();
    int side = static_cast<int>(std::round(size_ * ellipsisShare));
    QPixmap ellipsis = theme.symbol("ellipsis", theme.color(Palette::secondary), side);
    QRectF target(0, 0, side, side);
    target.moveCenter(QRectF(rect()).center());
    painter.drawPixmap(target, ellipsis, QRectF(ellipsis.rect()));
}

} // namespace Ambrel::UI
