#pragma once

class QListView;

namespace Ambrel::UI {

// Sets up a list whose delegate paints rows of one height: a long list lays out without
// measuring each row, one row is chosen at a time, nothing is edited in place, rows never scroll
// sideways, and the delegate sees the pointer for its hover marks.
void setUpPaintedRowList(QListView& view);

} // namespace Ambrel::UI
