/*
 * Words the notice about a newly connected device and hands it to the notifier along with the
 * click handler.
 */
#include "Ambrel/UIModels/MenuBar/NewDeviceNotice.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"

namespace Ambrel::UI {

void postNewDeviceNotification(
    Platform::DesktopNotifier& notifier, const std::string& deviceName, std::function<void()> onDefault)
{
    Platform::DesktopNotification notification;
    notification.title = "New iPhone connected";
    // The device's name passes through visibleName before it is set between curly quotes; the rest
    // is fixed text.
    notification.body = "\u201c" + visibleName(deviceName)
        + "\u201d signed in to your account and connected to this Mac. If this wasn't you, remove it in Settings "
          "\u2192 Devices & Permissions and change your password.";
    notification.onDefault = std::move(onDefault);
    notifier.notify(std::move(notification));
}

} // namespace Ambrel::UI
