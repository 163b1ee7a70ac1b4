/*
 * Sets up the main window's frame around menus it only borrows, and leaves the content to be set
 * later.
 */
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"

#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QHBoxLayout>
#include <QMenuBar>

namespace Ambrel::UI {

MainWindowFrame::MainWindowFrame(const AppMenus& menus, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Ambrel"));
    // The frame must be made with new, and a plain pointer to it dangles after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(smallestSize);
    auto* bar = new QMenuBar;
    // addMenu does not take ownership, so the shared menus survive this window and must outlive
    // it.
    for (const MenuId id : {MenuId::File, MenuId::Edit, MenuId::View, MenuId::Window, MenuId::Help})
        bar->addMenu(menus.menu(id));
    // One row: tools added after the menu bar stay where assistive tools find them.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("menuRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(bar, 1);
    setMenuWidget(row);
    // Sized first, so that the centring works with the opening size.
    resize(openingSize);
    centreOnScreen(*this);
}

void MainWindowFrame::setContent(QWidget* content)
{
    setCentralWidget(content);
}

} // namespace Ambrel::UI
