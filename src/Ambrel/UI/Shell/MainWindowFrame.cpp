#include "Ambrel/UI/Shell/MainWindowFrame.hpp"

#include "Ambrel/UI/Shell/AppMenus.hpp"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

namespace Ambrel::UI {

MainWindowFrame::MainWindowFrame(const AppMenus& menus, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Ambrel"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(smallestSize);
    for (const MenuId id : {MenuId::File, MenuId::Edit, MenuId::View, MenuId::Window, MenuId::Help})
        menuBar()->addMenu(menus.menu(id));
    // Placed by us rather than the window manager, so that it opens centred.
    const QRect available = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, openingSize, available));
}

void MainWindowFrame::setContent(QWidget* content)
{
    setCentralWidget(content);
}

} // namespace Ambrel::UI
