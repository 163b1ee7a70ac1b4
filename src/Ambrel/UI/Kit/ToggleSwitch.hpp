#pragma once

#include <QAbstractButton>

namespace Ambrel::UI {

// An on/off switch: a painted track and knob that assistive technology sees as a check box,
// named by its accessible name. Space and a click flip it and emit toggled(bool).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

} // namespace Ambrel::UI
