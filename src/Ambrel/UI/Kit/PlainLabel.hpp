#pragma once

#include <QFont>
#include <QLabel>

namespace Ambrel::UI {

// A one-line label of plain text in the theme's font at `points`.
QLabel* plainLabel(const QString& text, qreal points, QFont::Weight weight = QFont::Normal);

} // namespace Ambrel::UI
