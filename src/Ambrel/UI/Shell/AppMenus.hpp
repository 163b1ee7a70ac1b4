#pragma once

#include <QList>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace Ambrel::UI {

class WindowOpener;

enum class MenuId { File, Edit, View, Window, Help };

// The program's menus, made once and shared by the window that shows a menu bar; the other
// windows take their actions so that the shortcuts work everywhere. Holds every item of the
// tray's menu as well, so nothing is lost on a desktop without a tray. Used on the GUI thread.
class AppMenus {
public:
    // `quit` starts the quit road.
    AppMenus(WindowOpener& windows, std::function<void()> quit);
    ~AppMenus();
    AppMenus(const AppMenus&) = delete;
    AppMenus& operator=(const AppMenus&) = delete;

    // The menu, owned by this object.
    QMenu* menu(MenuId id) const;
    // Every action of every menu, for a window without the menu bar.
    QList<QAction*> actions() const;
    // File > New Session: shows the main window; its content starts the session.
    QAction* newSessionAction() const { return newSession_; }

private:
    void fillFile(QMenu& menu, WindowOpener& windows, std::function<void()> quit);
    void fillEdit(QMenu& menu);
    void fillView(QMenu& menu);
    void fillWindow(QMenu& menu, WindowOpener& windows);
    void fillHelp(QMenu& menu);

    std::array<std::unique_ptr<QMenu>, 5> menus_;
    QAction* newSession_ = nullptr;
};

} // namespace Ambrel::UI
