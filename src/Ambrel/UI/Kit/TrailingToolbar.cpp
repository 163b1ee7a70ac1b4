#include "Ambrel/UI/Kit/TrailingToolbar.hpp"

#include <QSize>
#include <QSizePolicy>
#include <QString>
#include <QToolBar>
#include <QWidget>

namespace Ambrel::UI {

void prepareTrailingToolbar(QToolBar& toolbar, const QString& objectName)
{
    toolbar.setObjectName(objectName);
    toolbar.setMovable(false);
    toolbar.setFloatable(false);
    toolbar.setIconSize(QSize(16, 16));
    toolbar.setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar.addWidget(spacer);
}

} // namespace Ambrel::UI
