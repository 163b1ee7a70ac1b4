#pragma once

#include <QWidget>

class QVariantAnimation;

namespace Ambrel::UI {

// The mark that shows work running, in a square `size` wide: a ring with a gap that turns once
// a second while the mark is shown, or a still ellipsis when motion is reduced. Decorative.
class SparkMark : public QWidget {
    Q_OBJECT
public:
    explicit SparkMark(qreal size, QWidget* parent = nullptr);

    // Whether the ring is turning now.
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followMotionSetting();
    void paintRing(QPainter& painter) const;
    void paintEllipsis(QPainter& painter) const;

    qreal size_;
    qreal angle_ = 0;
    QVariantAnimation* spin_;
};

} // namespace Ambrel::UI
