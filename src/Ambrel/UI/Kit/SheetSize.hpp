#pragma once

#include <QSize>

class QWidget;

namespace Ambrel::UI {

// The least room a sheet leaves between itself and its window's edges.
inline constexpr int sheetWindowMargin = 16;

// Fixes a sheet at `size`, or at its window's size where that is smaller: a sheet fits the
// window it opens over, its body giving way, rather than running past the window's edges.
void setSheetSize(QWidget& sheet, QSize size);

} // namespace Ambrel::UI
