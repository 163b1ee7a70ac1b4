#pragma once

#include <functional>

class QWidget;

namespace Ambrel::UI {

struct UIContext;

// What the program's windows hold, each made on the GUI thread when its window opens. A scene
// without a factory shows a placeholder.
struct SceneContents {
    using Factory = std::function<QWidget*(UIContext&)>;
    Factory main;
    Factory pairing;
    Factory statusPanel;
    Factory settings;
};

// The program's own contents.
SceneContents sceneContents();

} // namespace Ambrel::UI
