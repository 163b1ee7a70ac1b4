#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QWidget>

namespace Ambrel::UI {

// A rounded tile filled with one adaptive colour, resolved each time it paints.
class ColorSwatch : public QWidget {
    Q_OBJECT
public:
    ColorSwatch(const AdaptiveColor& color, const QString& name, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {48, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor color_;
};

} // namespace Ambrel::UI
