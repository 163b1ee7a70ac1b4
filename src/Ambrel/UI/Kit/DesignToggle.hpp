#pragma once

#include <QWidget>

namespace Ambrel::UI {

class ToggleSwitch;

// A row with a title that wraps and, at the trailing edge, a switch named by the title. The
// caller owns the value: setOn shows it without a signal, and a flip by the user is told only
// through toggled(bool).
class DesignToggle : public QWidget {
    Q_OBJECT
public:
    explicit DesignToggle(const QString& title, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const;

signals:
    void toggled(bool on);

private:
    ToggleSwitch* switch_;
};

} // namespace Ambrel::UI
