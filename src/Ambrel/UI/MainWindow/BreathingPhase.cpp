/*
 * Swings a value between 0 and 1 with one animation that starts again in the opposite direction
 * whenever it finishes. follow decides whether it runs, from the wish stored by setWanted and the
 * theme's reduced-motion setting, and is called when either is set or changes. Listeners receive
 * the values through phaseChanged.
 */
#include "Ambrel/UI/MainWindow/BreathingPhase.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QVariantAnimation>

namespace Ambrel::UI {

BreathingPhase::BreathingPhase(QObject* parent)
    : QObject(parent)
    , animation_(new QVariantAnimation(this))
{
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // The time for one direction; a full swing takes 1800 ms.
    animation_->setDuration(900);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toReal();
        emit phaseChanged(phase_);
    });
    // In and out again, for as long as it runs.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        animation_->setDirection(animation_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                       : QAbstractAnimation::Forward);
        animation_->start();
    });
    connect(&Theme::get(), &Theme::reduceMotionChanged, this, [this] { follow(); });
}

void BreathingPhase::setWanted(bool wanted)
{
    wanted_ = wanted;
    follow();
}

bool BreathingPhase::isBreathing() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

void BreathingPhase::follow()
{
    const bool breathes = wanted_ && !Theme::get().reduceMotion();
    if (breathes && !isBreathing()) {
        // The last run may have been stopped on its way back, so the direction is reset to begin
        // at 0.
        animation_->setDirection(QAbstractAnimation::Forward);
        animation_->start();
    } else if (!breathes && (isBreathing() || phase_ != 1)) {
        // Stopping midway does not emit finished, so the handler above does not start it again.
        animation_->stop();
        phase_ = 1;
        emit phaseChanged(phase_);
    }
}

} // namespace Ambrel::UI
