#pragma once

#include <QString>

#include <string_view>

class QLabel;
class QWidget;

// Outside text in Qt: what the kit's policy shows, set so that Qt never reads it as rich text.
namespace Ambrel::UI {

// The policy's forms as QStrings (see UIModels/Kit/OutsideText.hpp).
QString shownName(std::string_view text);
QString shownLine(std::string_view text);
QString shownLines(std::string_view text);

// A tooltip that shows `text` as typed. Qt reads a tooltip that looks like HTML as rich text;
// such a text is escaped, any other is kept as it is.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget& widget, const QString& text);

// Sets a label's text as plain text, whatever it looks like.
void setPlainText(QLabel& label, const QString& text);

} // namespace Ambrel::UI
