#pragma once

#include <functional>

class QSize;
class QString;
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

// The factory's content, or a placeholder with the mark and `name`, at least `minimum` large.
QWidget* contentOf(const SceneContents::Factory& factory, UIContext& context, const QString& name, QSize minimum);

} // namespace Ambrel::UI
