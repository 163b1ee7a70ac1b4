/*
 * Shows the status panel in one of two forms, chosen once at construction by whether the platform
 * lets a client place its windows. The floating form is frameless, moves to its corner each time
 * it is presented, draws its own border and closes on losing activation. The other form leaves all
 * of that to the window manager.
 */
#include "Ambrel/UI/Shell/StatusPanelWindow.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Wayland gives a client neither its windows' places nor a way to know where the tray is.
bool canPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

Qt::WindowFlags panelFlags(bool floats)
{
    if (!floats)
        return Qt::Window;
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

} // namespace

// The platform is asked twice because the base class is built before floats_ has a value.
StatusPanelWindow::StatusPanelWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, panelFlags(canPlaceWindows()))
    , floats_(canPlaceWindows())
{
    setObjectName(QStringLiteral("statusPanel"));
    setWindowTitle(QStringLiteral("Ambrel Status"));
    setAccessibleName(windowTitle());
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    // Without a frame of the window manager's, the panel draws its own edge.
    const int edge = floats_ ? 1 : 0;
    layout->setContentsMargins(edge, edge, edge, edge);
    layout->addWidget(content);
}

void StatusPanelWindow::present()
{
    adjustSize();
    if (floats_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect workArea = screen->availableGeometry();
        // QRect::right() is the last pixel inside the area, hence the + 1. With a work area from x
        // 0 and 1920 wide it is 1919, so a 340 pixel panel goes to 1580 and ends flush with the
        // edge.
        move(workArea.right() + 1 - width(), workArea.top());
    }
    show();
    raise();
    activateWindow();
}

bool StatusPanelWindow::event(QEvent* event)
{
    // The visibility test keeps a deactivation that arrives when the panel is already hidden from
    // closing it again.
    if (floats_ && event->type() == QEvent::WindowDeactivate && isVisible())
        close();
    return QWidget::event(event);
}

void StatusPanelWindow::paintEvent(QPaintEvent*)
{
    if (!floats_)
        return;
    QPainter painter(this);
    painter.setPen(Theme::get().color(Palette::border));
    // A one pixel outline reaches one pixel past the rectangle's width and height, so without the
    // adjustment the right and bottom edges would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void StatusPanelWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape)
        return QWidget::keyPressEvent(event);
    close();
}

} // namespace Ambrel::UI
