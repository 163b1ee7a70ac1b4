/*
 * Turns outside text into QStrings and sets it on tooltips and labels so that markup in it shows
 * as typed.
 */
#include "Ambrel/UI/Kit/PlainText.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace Ambrel::UI {

QString shownName(std::string_view text) { return QString::fromStdString(visibleName(text)); }

QString shownLine(std::string_view text) { return QString::fromStdString(visibleLine(text)); }

QString shownLines(std::string_view text) { return QString::fromStdString(visibleLines(text)); }

QString plainToolTip(const QString& text)
{
    // Tooltips have no text format to set, so "<b>hi</b>" is escaped into HTML that displays those
    // characters; WhiteSpacePre keeps its spaces and line breaks.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

void setPlainToolTip(QWidget& widget, const QString& text) { widget.setToolTip(plainToolTip(text)); }

void setPlainText(QLabel& label, const QString& text)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

} // namespace Ambrel::UI
