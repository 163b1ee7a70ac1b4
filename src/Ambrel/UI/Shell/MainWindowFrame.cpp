#include "Ambrel/UI/Shell/MainWindowFrame.hpp"

#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QMenuBar>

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
    resize(openingSize);
    centreOnScreen(*this);
}

void MainWindowFrame::setContent(QWidget* content)
{
    setCentralWidget(content);
}

} // namespace Ambrel::UI
