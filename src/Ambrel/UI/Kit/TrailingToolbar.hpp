#pragma once

class QString;
class QToolBar;

namespace Ambrel::UI {

// Makes a window's tool bar fixed, with 16-pixel icon-only tools that a spacer pushes to its
// trailing end: the actions added afterwards line up on the right.
void prepareTrailingToolbar(QToolBar& toolbar, const QString& objectName);

} // namespace Ambrel::UI
