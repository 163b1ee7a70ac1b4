#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <string>

class QAbstractButton;
class QAction;
class QLabel;

namespace Ambrel::UI {

// Gives the button, action or label the symbol in an adaptive tint, drawn again on every
// change of appearance. Once per object: each call adds a follower.
void setSymbolIcon(QAbstractButton& button, std::string symbol, const AdaptiveColor& tint, int size);
void setSymbolIcon(QAction& action, std::string symbol, const AdaptiveColor& tint, int size);
void setSymbolPixmap(QLabel& label, std::string symbol, const AdaptiveColor& tint, int size);
// A new label that shows the symbol and is hidden from assistive technology, as a mark beside
// text that says the same.
QLabel* decorativeSymbol(std::string symbol, const AdaptiveColor& tint, int size);

} // namespace Ambrel::UI
