#pragma once

class QWidget;

namespace Ambrel::UI {

// Moves a top-level window, at its present size, to the middle of its screen's free area. Set
// before the window is first shown, the place is ours rather than the window manager's.
void centreOnScreen(QWidget& window);

} // namespace Ambrel::UI
