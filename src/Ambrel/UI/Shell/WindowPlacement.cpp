#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace Ambrel::UI {

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), screen->availableGeometry()));
}

} // namespace Ambrel::UI
