#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace Ambrel::UI {

namespace {

// The window manager's frame goes round the window: a title bar above it and thin borders. Its
// size is not known before the window shows, so room is kept for a generous one.
constexpr int frameBorder = 8;

} // namespace

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const int titleBar = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * frameBorder) + frameBorder;
    const QSize frame(2 * frameBorder, titleBar + frameBorder);
    // At a large scale the opening size can be more than the screen holds; the smallest size
    // gives way too, or the title bar and the menus would open off the screen.
    const QSize size = window.size().boundedTo(area.size() - frame);
    window.setMinimumSize(window.minimumSize().boundedTo(size));
    window.resize(size);
    // A move places the frame, which the window manager then keeps where it was put.
    window.move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size + frame, area).topLeft());
}

} // namespace Ambrel::UI
