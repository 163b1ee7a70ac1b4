#pragma once

#include <QString>

class QPushButton;

namespace Ambrel::UI {

class SparkMark;

// While `busy`, a button's label is the spinning mark and `busyText` beside it, and assistive
// technology reads `busyText`; the button does not shrink meanwhile. Once no longer busy the
// mark goes and the caller gives the button its own text again.
void showBusyLabel(QPushButton& button, bool busy, const QString& busyText);

// The mark of a button's busy label; none before its first busy time.
SparkMark* busyMark(const QPushButton& button);

} // namespace Ambrel::UI
