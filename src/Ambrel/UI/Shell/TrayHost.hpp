#pragma once

#include "Ambrel/UI/Shell/SceneContents.hpp"

#include <QDBusServiceWatcher>
#include <QObject>

#include <functional>
#include <memory>

namespace Ambrel::UI {

class TrayIcon;
struct UIContext;

// Follows the desktop's tray host, a StatusNotifierWatcher that reports a registered host,
// and makes the tray icon once one is there: Qt chooses between that kind of tray and the old
// embedded one when the first icon is made, and never again. Without a host there is no icon,
// and the main window's menus hold its commands. A host that leaves while no window shows
// brings the main window back, so the program is not left without a way in. Used on the GUI
// thread.
class TrayHost : public QObject {
    Q_OBJECT
public:
    // `panelContent` and `quit` go to the icon.
    TrayHost(UIContext& context, SceneContents::Factory panelContent, std::function<void()> quit,
        QObject* parent = nullptr);
    ~TrayHost() override;

    // The icon, once a host was there.
    TrayIcon* icon() const { return icon_.get(); }

private slots:
    void hostRegistered();

private:
    void askForHost();
    void hostLeft();

    UIContext& context_;
    SceneContents::Factory panelContent_;
    std::function<void()> quit_;
    QDBusServiceWatcher watcher_;
    std::unique_ptr<TrayIcon> icon_;
};

} // namespace Ambrel::UI
