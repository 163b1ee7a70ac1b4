#pragma once

#include "Ambrel/UI/Shell/SceneContents.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class AppMenus;
struct UIContext;

// The program's scene windows over Qt: each scene has at most one window, made from its
// content when it opens and deleted when it closes; opening an open scene raises it. The main
// window is the one registered here when the main scene made it. Used on the GUI thread.
class Scenes : public SceneWindows {
public:
    // `defaults` keep the settings window's page.
    Scenes(UIContext& context, SceneContents contents, const AppMenus& menus, Platform::UserDefaults& defaults);
    // Deletes the windows still open.
    ~Scenes() override;
    Scenes(const Scenes&) = delete;
    Scenes& operator=(const Scenes&) = delete;

    void openScene(SceneId scene) override;
    void openSettingsPage(std::optional<std::string> page) override;
    void later(std::function<void()> call) override;
    bool hasMainWindow() const override;
    bool isMainWindowMinimised() const override;
    void restoreMainWindow() override;
    void raiseMainWindow() override;
    void showWaitingSession() override;

    // The scene's window while it is open.
    QWidget* window(SceneId scene) const;
    const SceneContents& contents() const { return contents_; }

private:
    QWidget* make(SceneId scene);
    QWidget* mainWindow() const;

    UIContext& context_;
    SceneContents contents_;
    const AppMenus& menus_;
    Platform::UserDefaults& defaults_;
    // Deferred calls are dropped with it.
    QObject turn_;
    std::array<QPointer<QWidget>, 3> windows_;
};

} // namespace Ambrel::UI
