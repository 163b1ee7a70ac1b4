#pragma once

class QWidget;

namespace Ambrel::UI {

// Hides a purely decorative widget (a mark, a tile, a picture) from assistive technology: the
// plain container that holds it no longer lists it among its accessible children. Its own
// children go with it.
void markDecorative(QWidget* widget);

// Puts the filter behind both marks in place; a container asked for its accessible interface
// before that keeps Qt's, which lists every child. The theme calls it when the application
// starts, and each mark calls it again.
void installDecorativeFilter();

// Makes a plain widget one text element for assistive technology: it reads as its accessible
// name, and its children are not listed. The widget keeps its name up to date.
void markReadAsOne(QWidget* widget);

} // namespace Ambrel::UI
