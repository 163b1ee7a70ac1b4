/*
 * Puts the GUI side of the program together: the mirror and its feed, the actions, the desktop
 * services and the windows, menus and tray that share them through `context_`. Changes of the
 * model arrive through the feed and the mirror; calls to the model leave through `actions_`.
 * Callbacks that may come late pass through `gate_`, which the destructor closes before anything
 * else. The constructor connects its followers, attaches the feed and only then opens the main
 * window.
 */
#include "Ambrel/UI/Shell/AppShell.hpp"

#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Settings/ProxyEnvironmentFilePanels.hpp"
#include "Ambrel/UIModels/MenuBar/NewDeviceNotice.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"
#include "Platform/Desktop/FreedesktopNotifier.hpp"
#include "Platform/XdgBrowserOpener.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

namespace Ambrel::UI {

namespace {

// The one place where the program's notifier is made. A clicked notification's action runs on
// the GUI thread, which owns what it touches.
std::unique_ptr<Platform::DesktopNotifier> makeNotifier(asio::any_io_executor pool)
{
    return std::make_unique<Platform::Desktop::FreedesktopNotifier>(std::move(pool), [](std::function<void()> action) {
        // Queued even when the call comes on the GUI thread, so the action runs from the event
        // loop and not inside the notifier's callback.
        QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
    });
}

} // namespace

// `context_` dereferences `notifier_`, `browser_` and `revealer_`, so they must be initialised
// before it. That order comes from the members' declarations in the class, not from this list.
AppShell::AppShell(std::shared_ptr<App::AppModel> model, asio::any_io_executor pool, std::function<void()> quit,
    Platform::UserDefaults& defaults, std::string localServiceNote)
    : model_(model)
    , preferences_(defaults)
    , feed_(model, mirror_)
    , actions_(model)
    , browser_(std::make_shared<Platform::XdgBrowserOpener>())
    , notifier_(makeNotifier(pool))
    , revealer_(std::make_unique<Platform::Desktop::FreedesktopFileRevealer>())
    , context_{mirror_, actions_, opener_, *notifier_, worker_, preferences_, *browser_, *revealer_,
          [] { return Foundation::Date::now(); }, [] {}, &feed_, std::move(localServiceNote)}
    , menus_(opener_, quit)
    , scenes_(context_, sceneContents(), menus_, defaults)
    , tray_(context_, scenes_.contents().statusPanel, quit)
    , gate_(std::make_shared<GuiGate>(&receiver_))
    , previewNotices_(context_)
{
    // Moved only here, after `menus_` and `tray_` were built from the same function.
    context_.quit = std::move(quit);
    followPreferences();
    followNewDevices();
    followPairingRequests();
    useFilePanels();
    // Attached after the followers are connected, so they are in place for what the feed brings.
    feed_.attach();
    // Coming back to the program may follow a change of its permissions in the system.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &receiver_, [this](Qt::ApplicationState state) {
        // Inactive, hidden and suspended all count as not active.
        const bool active = state == Qt::ApplicationActive;
        actions_.post("setApplicationActive", [active](App::AppModel& model) { model.setApplicationActive(active); });
        if (active)
            actions_.post("refreshPermissions", [](App::AppModel& model) { model.refreshPermissions(); });
    });
    // Every launch opens the main window, once the scenes can make it.
    opener_.show();
    opener_.handOver(scenes_);
}

AppShell::~AppShell()
{
    // Posted closures hold a plain `this`, so the gate closes while every member still exists.
    gate_->close();
    feed_.detach();
}

std::function<void()> AppShell::terminator()
{
    // The returned function may outlive the shell: it shares ownership of the gate and uses `this`
    // only inside the posted closure, which a closed gate drops.
    return [gate = gate_, this] { gate->post([this] { terminate(); }); };
}

std::function<void()> AppShell::shower()
{
    return [gate = gate_, this] { gate->post([this] { opener_.show(); }); };
}

void AppShell::followPreferences()
{
    auto apply = [this] {
        Theme::get().setChoice(preferences_.appearance());
        Theme::get().setReduceMotion(preferences_.reduceMotion());
    };
    // Applied once by hand, so the theme is set before the constructor opens the first window;
    // `observe` gets the same function for later changes.
    apply();
    preferences_.observe(apply);
}

void AppShell::followNewDevices()
{
    QObject::connect(&mirror_, &ModelMirror::newDeviceConnected, &receiver_, [this](const QString& name) {
        // The click may come after the shell is gone; the gate drops it then.
        postNewDeviceNotification(*notifier_, name.toStdString(),
            [gate = gate_, this] { gate->post([this] { opener_.openSettings("devices"); }); });
    });
}

void AppShell::followPairingRequests()
{
    mirror_.watch({ModelField::PendingPairingRequests, ModelField::LocalDeviceId}, &receiver_,
        [this](const ModelState& state) {
            // Asked before the window check, so requests that come while the Pairing window is
            // visible pass through `pairingRequests_` as well.
            const auto arrived = pairingRequests_.arrived(state.pendingPairingRequests, state.localDeviceId);
            const QWidget* pairing = scenes_.window(SceneId::Pairing);
            // The window may not have been made yet, and a hidden one does not hold notifications
            // back. Two requests arriving then give two notifications.
            if (pairing && pairing->isVisible())
                return;
            for (const auto& request : arrived)
                postPairingRequestNotification(*notifier_, request,
                    [gate = gate_, this] { gate->post([this] { opener_.open(SceneId::Pairing); }); });
        });
}

void AppShell::useFilePanels()
{
    if (model_->mode().role() != AmbrelProtocol::MacRole::Proxy)
        return;
    // The closure takes the gate and the worker instead of `this`, and the panels it makes keep
    // both; the worker is only referenced.
    actions_.post("useFilePanels", [gate = gate_, &worker = worker_](App::AppModel& model) {
        model.proxyEnvironmentSetup()
            ->setPanels(std::make_shared<ProxyEnvironmentFilePanels>(gate, worker));
    });
}

void AppShell::terminate()
{
    // Stops the feed before asking the event loop to end. `quit` returns here, and the destructor
    // later detaches the feed a second time.
    feed_.detach();
    QCoreApplication::quit();
}

} // namespace Ambrel::UI
