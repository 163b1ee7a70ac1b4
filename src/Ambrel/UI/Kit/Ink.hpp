#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

class QWidget;

namespace Ambrel::UI {

// Draws the widget's text in an adaptive colour, resolved now and again on every change of
// appearance. Calling it again replaces the colour.
void setInk(QWidget& widget, const AdaptiveColor& ink);

} // namespace Ambrel::UI
