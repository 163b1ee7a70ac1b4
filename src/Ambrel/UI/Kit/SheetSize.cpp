#include "Ambrel/UI/Kit/SheetSize.hpp"

#include <QWidget>

namespace Ambrel::UI {

void setSheetSize(QWidget& sheet, QSize size)
{
    const QWidget* owner = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!owner) {
        sheet.setFixedSize(size);
        return;
    }
    // The sheet shows as a card inside the window's content, a margin from its edges.
    sheet.setFixedSize(size.boundedTo(owner->size() - QSize(2 * sheetWindowMargin, 2 * sheetWindowMargin)));
}

} // namespace Ambrel::UI
