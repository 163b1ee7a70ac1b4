#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QWidget>

#include <string>

namespace Ambrel::UI {

// A 48 px tile with one symbol in a tint, on the tint at 10 %. Decorative.
class DesignIcon : public QWidget {
    Q_OBJECT
public:
    DesignIcon(std::string symbol, const AdaptiveColor& tint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    AdaptiveColor tint_;
};

} // namespace Ambrel::UI
