/*
 * Feeds one stored value from two sources: an asynchronous read at construction and the portal's
 * change signal afterwards. Both end in `take()`, which unwraps the value and emits only when it
 * differs from the stored one. Without a session bus neither source is set up.
 */
#include "Ambrel/UI/Kit/AppearancePortal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace Ambrel::UI {

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants.
QVariant unwrapped(QVariant value)
{
    // Peels one layer per turn, so a number inside two variants comes out as the plain number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

AppearancePortal::AppearancePortal(QObject* parent)
    : QObject(parent)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The slot is looked up by its parameters' type names, which only a registered type has:
    // until something else names QDBusVariant, the connection would silently fail.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the first read, so a change made in between is not missed.
    bus.connect(service, path, settings, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
    read();
}

void AppearancePortal::read()
{
    auto call = QDBusMessage::createMethodCall(service, path, settings, QStringLiteral("Read"));
    call << appearanceGroup << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // Deleted later, since the watcher is still emitting its own signal here.
        finished->deleteLater();
        QDBusPendingReply<QVariant> reply = *finished;
        // A failed call leaves the stored value as it was and emits nothing.
        if (!reply.isError())
            take(reply.value());
    });
}

void AppearancePortal::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports changes to other settings as well, so both group and key must match.
    if (group == appearanceGroup && key == colorSchemeKey)
        take(value.variant());
}

void AppearancePortal::take(const QVariant& value)
{
    bool isNumber = false;
    int scheme = unwrapped(value).toInt(&isNumber);
    // A value that is not a number counts as absent. If 1 is stored, another 1 is silent, while
    // text clears it and emits.
    std::optional<int> taken = isNumber ? std::optional<int>(scheme) : std::nullopt;
    if (taken == colorScheme_)
        return;
    colorScheme_ = taken;
    emit colorSchemeChanged();
}

} // namespace Ambrel::UI
