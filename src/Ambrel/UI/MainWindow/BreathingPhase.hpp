#pragma once

#include <QObject>

class QVariantAnimation;

namespace Ambrel::UI {

// The breathing of a running session's dot: a phase that swings from 0 (small and faint) to 1
// (full) and back while it is wanted, and stands at 1 otherwise or with reduced motion.
class BreathingPhase : public QObject {
    Q_OBJECT
public:
    explicit BreathingPhase(QObject* parent = nullptr);

    // Whether a breathing dot is on screen.
    void setWanted(bool wanted);
    bool isBreathing() const;
    qreal phase() const { return phase_; }

signals:
    void phaseChanged(qreal phase);

private:
    void follow();

    QVariantAnimation* animation_;
    bool wanted_ = false;
    qreal phase_ = 1;
};

} // namespace Ambrel::UI
