#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

namespace Ambrel::UI {

// A one-line label of plain text in the theme's font at `points`.
QLabel* plainLabel(const QString& text, qreal points, QFont::Weight weight = QFont::Normal);

// The text of a button or menu item shown as it is: an "&" in it marks no shortcut.
QString plainActionText(const std::string& text);

} // namespace Ambrel::UI
