#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QtGlobal>

#include <string>

class QAbstractButton;
class QAction;
class QLabel;

namespace Ambrel::UI {

// Gives the button, action or label the symbol in an adaptive tint, drawn again on every
// change of appearance. A later call for the same object replaces the earlier one.
void setSymbolIcon(
    QAbstractButton& button, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity = 1);
void setSymbolIcon(QAction& action, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity = 1);
void setSymbolPixmap(QLabel& label, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity = 1);
// A new label that shows the symbol and is hidden from assistive technology, as a mark beside
// text that says the same.
QLabel* decorativeSymbol(std::string symbol, const AdaptiveColor& tint, int size);

} // namespace Ambrel::UI
