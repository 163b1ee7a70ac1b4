#pragma once

#include <QWidget>

namespace Ambrel::UI {

// A horizontal capsule of the surface colour, as wide as it is offered and `height` high,
// with a front capsule at the leading edge for the used share (1 is full): accent, orange from
// 0.8, danger from 0.95. The figure beside it speaks for it, so it is decorative.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageBar(qreal height, QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return fraction_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal height_;
    double fraction_ = 0;
};

} // namespace Ambrel::UI
