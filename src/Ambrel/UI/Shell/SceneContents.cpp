#include "Ambrel/UI/Shell/SceneContents.hpp"

namespace Ambrel::UI {

SceneContents sceneContents()
{
    return {};
}

} // namespace Ambrel::UI
