/*
 * Hands text to Qt's application-wide clipboard object, so a QGuiApplication must exist first.
 */
#include "Ambrel/UI/Kit/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace Ambrel::UI::Clipboard {

void copy(const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }

} // namespace Ambrel::UI::Clipboard
