#include "Ambrel/UI/Kit/SheetSize.hpp"

#include <QWidget>

#include <algorithm>

namespace Ambrel::UI {

void setSheetSize(QWidget& sheet, QSize size)
{
    const QWidget* owner = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!owner) {
        sheet.setFixedSize(size);
        return;
    }
    // The window manager gives the sheet a title bar like its window's: the whole sheet lies
    // within the window's content.
    const int titleBar = std::max(0, owner->frameGeometry().height() - owner->height());
    sheet.setFixedSize(size.boundedTo(owner->size() - QSize(0, titleBar)));
}

} // namespace Ambrel::UI
