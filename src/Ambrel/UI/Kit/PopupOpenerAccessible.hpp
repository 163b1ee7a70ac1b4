#pragma once

class QWidget;

namespace Ambrel::UI {

// Qt leaves popup windows (menus, popovers) out of the application's accessible windows, so a
// screen reader walking the tree never met their entries. A marked opener, a button that opens
// popups parented to it, lists each of them that shows as a child after its own children, and
// says it has a popup; its press action clicks it. Mark before it is first shown.
void markPopupOpener(QWidget& opener);

} // namespace Ambrel::UI
