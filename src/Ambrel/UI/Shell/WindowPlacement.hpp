#pragma once

#include <QSize>

class QWidget;

namespace Ambrel::UI {

// The most a top-level window can take of its screen's free area with the window manager's
// frame; once shown, below the top where it is.
QSize roomOnScreen(const QWidget& window);

// Moves a top-level window to the middle of its screen's free area, at its present size or at
// the most that fits there with the window manager's frame. Set before the window is first
// shown, the place is ours rather than the window manager's.
void centreOnScreen(QWidget& window);

} // namespace Ambrel::UI
