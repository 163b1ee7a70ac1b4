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

QRect freeArea(const QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen->availableGeometry();
}

QSize frameAround(const QWidget& window)
{
    const int titleBar = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * frameBorder) + frameBorder;
    return {2 * frameBorder, titleBar + frameBorder};
}

} // namespace

QSize roomOnScreen(const QWidget& window)
{
    const QRect area = freeArea(window);
    const QSize frame = frameAround(window);
    QSize room = area.size() - frame;
    // A shown window grows downwards from where it is: a later move would meet the window
    // manager's own idea of where the frame goes.
    if (window.isVisible()) {
        const int top = std::max(window.frameGeometry().top(), area.top());
        room.setHeight(std::min(room.height(), area.bottom() + 1 - top - frame.height()));
    }
    return room;
}

void centreOnScreen(QWidget& window)
{
    const QRect area = freeArea(window);
    const QSize frame = frameAround(window);
    // At a large scale the opening size can be more than the screen holds; the smallest size
    // gives way too, or the title bar and the menus would open off the screen.
    const QSize size = window.size().boundedTo(area.size() - frame);
    window.setMinimumSize(window.minimumSize().boundedTo(size));
    window.resize(size);
    // A move places the frame, which the window manager then keeps where it was put.
    window.move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size + frame, area).topLeft());
}

} // namespace Ambrel::UI
