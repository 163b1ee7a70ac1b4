#pragma once

#include <Qt>

class QFrame;

namespace Ambrel::UI {

// A one-pixel line in the border colour of the current appearance, hidden from assistive
// technology.
QFrame* divider(Qt::Orientation orientation = Qt::Horizontal);

} // namespace Ambrel::UI
