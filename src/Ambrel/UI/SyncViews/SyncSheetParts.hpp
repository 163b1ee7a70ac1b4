#pragma once

#include <QString>

#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ambrel::UI {

class WrapLabel;

// The pieces the sync sheets share.

QString sheetText(std::string_view value);
// A wrapping explanation in the secondary ink at `points`.
WrapLabel* secondaryNote(std::string_view value, const QString& objectName, qreal points);
// A plain button named for AT-SPI by its title, never the dialog's default.
QPushButton* sheetButton(const QString& title, const QString& objectName);
// A small indeterminate bar standing for a spinner.
QProgressBar* busySpinner(const QString& objectName, const QString& accessibleName);
void makeTextSelectable(QLabel& label);

} // namespace Ambrel::UI
