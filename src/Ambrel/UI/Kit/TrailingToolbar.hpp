#pragma once

class QString;
class QToolBar;

namespace Ambrel::UI {

// Makes a window's tool bar fixed, with 16-pixel icon-only tools that a spacer pushes to its
// trailing end: the actions added afterwards line up on the right.
void prepareTrailingToolbar(QToolBar& toolbar, const QString& objectName);
// Lets Tab reach the buttons of the tool bar's actions, which a tool bar keeps out of the
// focus chain, as it reaches every other control.
void letTabReachTools(QToolBar& toolbar);

} // namespace Ambrel::UI
