/*
 * Routes requests for windows to the window system once it is handed over; before that, only a
 * wish to show the main window is kept, as a flag.
 */
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <utility>

namespace Ambrel::UI {

void WindowOpener::show()
{
    if (!windows_) {
        pendingShow_ = true;
        return;
    }
    // The deferred call captures this, so the opener must still exist when it runs.
    // focusMainWindow checks again for a main window by then.
    windows_->openScene(SceneId::Main);
    // The window system places a window it has just made only on its next turn.
    windows_->later([this] { focusMainWindow(); });
}

void WindowOpener::showWaitingSession()
{
    show();
    if (windows_)
        windows_->showWaitingSession();
}

void WindowOpener::open(SceneId scene)
{
    if (scene == SceneId::Main) {
        show();
        return;
    }
    if (windows_)
        windows_->openScene(scene);
}

void WindowOpener::openSettings(std::optional<std::string> page)
{
    if (windows_)
        windows_->openSettingsPage(std::move(page));
}

void WindowOpener::focusMainWindow()
{
    if (!windows_ || !windows_->hasMainWindow())
        return;
    if (windows_->isMainWindowMinimised())
        windows_->restoreMainWindow();
    windows_->raiseMainWindow();
}

void WindowOpener::handOver(SceneWindows& windows)
{
    windows_ = &windows;
    if (!pendingShow_)
        return;
    // windows_ is already set, so show opens the window instead of raising the flag again.
    pendingShow_ = false;
    show();
}

} // namespace Ambrel::UI
