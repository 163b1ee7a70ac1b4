#include "Ambrel/UI/Kit/SheetSize.hpp"

#include "Ambrel/UI/Kit/Sheet.hpp"

#include <QWidget>

namespace Ambrel::UI {

void setSheetSize(QWidget& sheet, QSize size)
{
    // A sheet keeps the size wanted, to follow its window's.
    if (auto* card = qobject_cast<Sheet*>(&sheet)) {
        card->setWantedSize(size);
        return;
    }
    const QWidget* owner = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    if (!owner) {
        sheet.setFixedSize(size);
        return;
    }
    // The sheet shows as a card inside the window's content, a margin from its edges.
    sheet.setFixedSize(size.boundedTo(owner->size() - QSize(2 * sheetWindowMargin, 2 * sheetWindowMargin)));
}

} // namespace Ambrel::UI
