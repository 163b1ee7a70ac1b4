#pragma once

#include <string>

class QAction;
class QMenu;

namespace Ambrel::UI {

// Adds an item that a view model describes: its title shown as it is (an "&" marks no
// shortcut), drawn in the theme's destructive colour when `destructive`.
QAction* addMenuItem(QMenu& menu, const std::string& title, bool destructive = false);

// Whether the item is drawn as destructive.
bool isDestructive(const QAction& action);

} // namespace Ambrel::UI
