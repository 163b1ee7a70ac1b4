/*
 * Draws a small status mark as a pulsing dot, a still dot or a ring. render stores the look,
 * followMotion decides whether the phase should run, and each phase change repaints through paint,
 * which takes all it needs as arguments and so can also draw the mark elsewhere.
 */
#include "Ambrel/UI/MainWindow/StatusMark.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/BreathingPhase.hpp"

#include <QPainter>

namespace Ambrel::UI {

namespace {

constexpr qreal diameter = 8;

} // namespace

StatusMark::StatusMark(QWidget* parent)
    : QWidget(parent)
    , breath_(new BreathingPhase(this))
{
    // The dot sits in a 12 wide slot so that the titles of neighbouring rows line up.
    setFixedSize(12, 12);
    connect(breath_, &BreathingPhase::phaseChanged, this, [this] { update(); });
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { update(); });
}

void StatusMark::render(const StatusMarkLook& look)
{
    if (look == look_)
        return;
    look_ = look;
    // Colour and shape alone tell a screen reader nothing, so the tooltip serves as the accessible
    // name too.
    setToolTip(QString::fromStdString(look.tooltip));
    setAccessibleName(QString::fromStdString(look.tooltip));
    followMotion();
    update();
}

bool StatusMark::isBreathing() const
{
    return breath_->isBreathing();
}

void StatusMark::followMotion()
{
    // Both conditions can change on their own, so render, showEvent and hideEvent all call this; a
    // hidden mark asks for no animation.
    breath_->setWanted(isVisible() && look_.shape == StatusMarkLook::Shape::Breathing);
}

void StatusMark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followMotion();
}

void StatusMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    followMotion();
}

void StatusMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // QRectF gives the true centre, 6 of 12, where the integer QRect would give 5.
    paint(painter, QRectF(rect()).center(), look_, breath_->phase());
}

void StatusMark::paint(QPainter& painter, QPointF centre, const StatusMarkLook& look, qreal phase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::get();
    switch (look.shape) {
    case StatusMarkLook::Shape::Breathing: {
        // Phase 0 gives radius 3.2 at opacity 0.25, phase 1 gives radius 4 at full opacity.
        // look.opacity is not used for this shape.
        const qreal radius = diameter / 2 * (0.8 + 0.2 * phase);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(look.color, 0.25 + 0.75 * phase));
        painter.drawEllipse(centre, radius, radius);
        break;
    }
    case StatusMarkLook::Shape::Dot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(look.color, look.opacity));
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
        break;
    case StatusMarkLook::Shape::Ring: {
        QPen pen(theme.color(look.color, look.opacity), 1.3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path: 3.35 plus half of 1.3 is 4, the same outer radius as the
        // dot.
        const qreal radius = (diameter - 1.3) / 2;
        painter.drawEllipse(centre, radius, radius);
        break;
    }
    }
    painter.restore();
}

} // namespace Ambrel::UI
