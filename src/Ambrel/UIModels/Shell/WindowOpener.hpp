#pragma once

#include <optional>
#include <string>

namespace Ambrel::UI {

// The windows the program opens by name.
enum class SceneId { Main, Pairing, Settings };

// The one place that opens the program's windows and brings the main window to the front.
// Used on the GUI thread.
class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    // Shows the main window, opening it when it is closed, and brings it to the front.
    virtual void show() = 0;
    virtual void open(SceneId scene) = 0;
    // Opens the settings window at a page ("account", "devices", ...), or where it was.
    virtual void openSettings(std::optional<std::string> page) = 0;
    virtual void focusMainWindow() = 0;
};

} // namespace Ambrel::UI
