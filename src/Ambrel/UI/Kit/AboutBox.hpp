#pragma once

class QDialog;
class QWidget;

namespace Ambrel::UI {

// Opens the program's About box over `parent`: the mark, the name and the version, sized to
// them; deleted once closed.
QDialog* openAboutBox(QWidget* parent);

} // namespace Ambrel::UI
