/*
 * Watches the session bus for the tray's watcher service and creates the icon when that service
 * says a host is registered. Three events lead to the same question: construction, the service
 * appearing, and its announcement of a host. The question is asynchronous, so the GUI thread does
 * not wait for the bus, and the icon is made in the reply. Once made, the icon stays for the life
 * of this object.
 */
#include "Ambrel/UI/Shell/TrayHost.hpp"

#include "Ambrel/UI/Shell/TrayIcon.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QWidget>

#include <algorithm>

namespace Ambrel::UI {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Minimised windows, popups and tooltips do not count, since none of them gives the user a window
// to work in.
bool anyWindowShows()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && !window->isMinimized() && window->windowType() != Qt::Popup
            && window->windowType() != Qt::ToolTip;
    });
}

} // namespace

TrayHost::TrayHost(UIContext& context, SceneContents::Factory panelContent, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , context_(context)
    , panelContent_(std::move(panelContent))
    , quit_(std::move(quit))
    , watcher_(watcherService, QDBusConnection::sessionBus(),
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { askForHost(); });
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { hostLeft(); });
    // A watcher may be there before its host, which it then announces.
    QDBusConnection::sessionBus().connect(watcherService, watcherPath, watcherInterface,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    // Asked after the signals are connected, so a host that registers in between is still noticed.
    askForHost();
}

TrayHost::~TrayHost() = default;

void TrayHost::hostRegistered()
{
    askForHost();
}

void TrayHost::askForHost()
{
    // With an icon in place there is nothing left to learn, even if the service goes and comes
    // back.
    if (icon_)
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // No watcher on the bus is the usual answer on a desktop without a tray.
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // The icon is tested again because several questions can be under way at once, for example
        // the constructor's and one from serviceRegistered. The first positive reply makes the
        // icon and a later one stops here.
        if (icon_ || reply.isError() || !reply.value().variant().toBool())
            return;
        // The factory and the quit function are passed as copies, so the members keep theirs.
        icon_ = std::make_unique<TrayIcon>(context_, panelContent_, quit_);
    });
}

// Runs when the watcher service leaves the bus. The icon is kept; only the main window is brought
// up, and only if nothing else shows.
void TrayHost::hostLeft()
{
    if (!anyWindowShows())
        context_.windows.show();
}

} // namespace Ambrel::UI
