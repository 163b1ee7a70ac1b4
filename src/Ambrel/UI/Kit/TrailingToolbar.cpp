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
    // Qt's overflow button, for tools that do not fit, is a button like the others to
    // assistive tools, which show it even while it is disabled.
    if (auto* overflow = toolbar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        overflow->setAccessibleName(QStringLiteral("More Tools"));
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
