#pragma once

#include <QString>

namespace Ambrel::UI::Clipboard {

// Puts the text on the desktop's clipboard (the CLIPBOARD selection) as plain text, in place of
// what was there. Every copy action of the windows goes through here.
void copy(const QString& text);

} // namespace Ambrel::UI::Clipboard
