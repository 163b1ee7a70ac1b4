#include "Ambrel/UI/Kit/TrailingToolbar.hpp"

#include <QAction>
#include <QSize>
#include <QSizePolicy>
#include <QString>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

namespace Ambrel::UI {

void prepareTrailingToolbar(QToolBar& toolbar, const QString& objectName)
{
    toolbar.setObjectName(objectName);
    toolbar.setMovable(false);
    toolbar.setFloatable(false);
    toolbar.setIconSize(QSize(16, 16));
    toolbar.setToolButtonStyle(Qt::ToolButtonIconOnly);
    // It may share the menu bar's row, whose ground and line it leaves showing.
    toolbar.setStyleSheet(QStringLiteral("QToolBar { background: transparent; border: none; }"));
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar.addWidget(spacer);
}

void letTabReachTools(QToolBar& toolbar)
{
    for (QAction* action : toolbar.actions())
        if (auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(action)))
            button->setFocusPolicy(Qt::TabFocus);
}

} // namespace Ambrel::UI
