#pragma once

class QWidget;

namespace Ambrel::UI {

// Keeps the widget's minimum height at what its layout needs at its current width, as its
// wrapped lines and shown rows change. Scroll areas and columns size their content by the
// minimum height, which Qt works out without wrapping: they would squeeze wrapped text rather
// than scroll or grow.
void keepHeightForWidth(QWidget& widget);

} // namespace Ambrel::UI
