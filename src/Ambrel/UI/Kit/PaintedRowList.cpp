/*
 * Applies the view settings that painted row lists share, leaving model and delegate to the
 * caller.
 */
#include "Ambrel/UI/Kit/PaintedRowList.hpp"

#include <QListView>

namespace Ambrel::UI {

void setUpPaintedRowList(QListView& view)
{
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt reports pointer moves only while a button is held.
    view.setMouseTracking(true);
}

} // namespace Ambrel::UI
