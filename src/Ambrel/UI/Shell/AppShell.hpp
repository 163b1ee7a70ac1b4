#pragma once

#include "Ambrel/UI/Approvals/PreviewApprovalNotices.hpp"
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/Scenes.hpp"
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"
#include "Ambrel/UI/Shell/TrayHost.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/DesktopNotifier.hpp"
#include "Platform/FileRevealer.hpp"

#include <QObject>

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// The windowed program on the GUI thread: the bridge to the application model, the context
// every view gets, the menus, the scene windows and the tray. Made after the application
// object; it opens the main window at once.
class AppShell {
public:
    // Slow work runs on `pool`. `quit` starts the quit road from any thread.
    AppShell(std::shared_ptr<App::AppModel> model, asio::any_io_executor pool, std::function<void()> quit,
        Platform::UserDefaults& defaults, std::string localServiceNote = {});
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    WindowOpener& windows() { return opener_; }
    UIContext& context() { return context_; }
    const Scenes& scenes() const { return scenes_; }
    const TrayHost& tray() const { return tray_; }

    // Any thread: the quit road's last step. On the GUI thread the feed stops and the event
    // loop ends. Dropped once the shell is gone.
    std::function<void()> terminator();
    // Any thread: shows the main window on the GUI thread.
    std::function<void()> shower();

private:
    void followPreferences();
    // Tells the user of every device newly given access; clicking the notice opens its page.
    void followNewDevices();
    // Tells the user of each pairing request while the pairing window, which shows its card, is
    // closed; clicking the notice opens that window.
    void followPairingRequests();
    // On a Proxy, the environment setup asks for files through the windows' dialogs.
    void useFilePanels();
    void terminate();

    std::shared_ptr<App::AppModel> model_;
    UIPreferences preferences_;
    ModelMirror mirror_;
    ModelFeed feed_;
    ModelActions actions_;
    UIWorker worker_;
    // Shared with work that waits for the browser.
    std::shared_ptr<Platform::BrowserOpener> browser_;
    std::unique_ptr<Platform::DesktopNotifier> notifier_;
    std::unique_ptr<Platform::FileRevealer> revealer_;
    WindowOpener opener_;
    UIContext context_;
    AppMenus menus_;
    Scenes scenes_;
    // After the scenes, so that it goes before them.
    TrayHost tray_;
    // Reaches the GUI thread from the others; closed first on the way out.
    QObject receiver_;
    PairingRequestWatch pairingRequests_;
    std::shared_ptr<GuiGate> gate_;
    PreviewApprovalNotices previewNotices_;
};

} // namespace Ambrel::UI
