#include "Ambrel/UI/Shell/SceneContents.hpp"

#include "Ambrel/UI/MainWindow/InterimMainContent.hpp"

namespace Ambrel::UI {

SceneContents sceneContents()
{
    SceneContents contents;
    // Until the main window's own view lands.
    contents.main = [](UIContext& context) { return new InterimMainContent(context); };
    return contents;
}

} // namespace Ambrel::UI
