#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Ambrel::UI {

// The windows the program opens by name.
enum class SceneId { Main, Pairing, Settings };

// The window system as the opener uses it; the windowed shell provides it once its windows
// can be made. Used on the GUI thread.
class SceneWindows {
public:
    virtual ~SceneWindows() = default;
    // Opens the scene's window, or brings it forward when it is open.
    virtual void openScene(SceneId scene) = 0;
    // Opens the settings window at `page`, or at the page it showed last.
    virtual void openSettingsPage(std::optional<std::string> page) = 0;
    // Runs `call` once the window system has had its turn (a window just opened is then
    // placed and mapped).
    virtual void later(std::function<void()> call) = 0;
    // Whether there is a main window: the one the main scene registered, else the first
    // top-level window named "main".
    virtual bool hasMainWindow() const = 0;
    virtual bool isMainWindowMinimised() const = 0;
    virtual void restoreMainWindow() = 0;
    // Puts the main window in front of the others and gives it the keyboard.
    virtual void raiseMainWindow() = 0;
    // Has the main window show the session that waits for the user, if any.
    virtual void showWaitingSession() = 0;
};

// The one place that opens the program's windows and brings the main window to the front.
// Asked to show the main window before the window system is handed over, it remembers that
// and shows it once on the hand-over. Used on the GUI thread; views see it through their
// context, and tests may replace its members.
class WindowOpener {
public:
    virtual ~WindowOpener() = default;

    // Shows the main window, opening it when it is closed, and brings it to the front once the
    // window system has had its turn.
    virtual void show();
    // Shows the main window as `show` does, on the session that waits for the user (an approval,
    // a question) when there is one.
    virtual void showWaitingSession();
    // Opens a scene's window or raises it; the main scene is shown as `show` does. Other scenes
    // asked for before the hand-over are not opened.
    virtual void open(SceneId scene);
    // Opens the settings window at a page ("account", "devices", ...), or where it was.
    virtual void openSettings(std::optional<std::string> page);
    // Brings the main window, restored when minimised, to the front; without one, nothing.
    virtual void focusMainWindow();

    // Gives the opener its window system, which outlives it; a show asked for before is carried
    // out now, once. A later hand-over replaces the earlier one.
    void handOver(SceneWindows& windows);
    bool pendingShow() const { return pendingShow_; }

private:
    SceneWindows* windows_ = nullptr;
    bool pendingShow_ = false;
};

} // namespace Ambrel::UI
