#pragma once

#include <QPushButton>

namespace Ambrel::UI {

// The main call to action of a screen: white 13 semibold text on an accent rounded rectangle,
// drawn whole at 0.4 opacity when disabled (itself or through an ancestor, pressed or not), at
// 0.75 while pressed, else opaque. Action, shortcut and default role stay the button's.
class DesignPrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit DesignPrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Ambrel::UI
