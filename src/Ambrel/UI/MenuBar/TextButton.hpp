#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QPushButton>

namespace Ambrel::UI {

// A button that reads as its text alone, in an ink of the palette: the form's "Sign Up", the
// legal links. Keyboard focus underlines it.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const AdaptiveColor& ink, qreal points, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor ink_;
};

} // namespace Ambrel::UI
