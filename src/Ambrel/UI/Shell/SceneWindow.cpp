/*
 * Wraps a content widget in a top-level window that keeps the content's size, starts centred and
 * deletes itself on close.
 */
#include "Ambrel/UI/Shell/SceneWindow.hpp"

#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/WindowPlacement.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace Ambrel::UI {

SceneWindow::SceneWindow(const QString& title, const QString& name, QWidget* content, const AppMenus& menus,
    QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(name);
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    addActions(menus.actions());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows its content's size, as the content asks.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    // The size must be settled first, because centring works out the place from the window's
    // current size.
    adjustSize();
    centreOnScreen(*this);
}

void SceneWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier held goes on to QWidget like other keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace Ambrel::UI
