#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QFont>
#include <QString>

class QLabel;

namespace Ambrel::UI {

// A plain-text label of the workspace screens at `points` in an adaptive ink that wraps as far
// as it needs; selectable for copying when asked.
enum class Selectable { No, Yes };
QLabel* workspaceText(const QString& text, qreal points, QFont::Weight weight = QFont::Normal,
    const AdaptiveColor& ink = Palette::ink, Selectable selectable = Selectable::No);

} // namespace Ambrel::UI
