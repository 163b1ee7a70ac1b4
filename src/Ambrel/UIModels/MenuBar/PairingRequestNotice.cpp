/*
 * Selects the pending pairing requests that still have to be announced on this Mac and turns one
 * request into a desktop notification. The watch keeps the ids it has returned and posts nothing
 * itself; posting takes a single pairing and keeps no state, so avoiding repeats rests on the
 * watch alone.
 */
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"

namespace Ambrel::UI {

std::vector<AmbrelClient::Pairing> PairingRequestWatch::arrived(
    const std::vector<AmbrelClient::Pairing>& pending, const std::optional<std::string>& localDeviceId)
{
    std::vector<AmbrelClient::Pairing> fresh;
    for (const auto& pairing : pending) {
        // This Mac's own request to another Mac waits there, not here.
        if (localDeviceId && pairing.macDeviceId != *localDeviceId)
            continue;
        // insert reports true only for a new id, so testing and remembering are one step and an id
        // repeated within `pending` comes back once. Requests skipped above are not remembered and
        // stay eligible for a later call.
        if (told_.insert(pairing.id).second)
            fresh.push_back(pairing);
    }
    return fresh;
}

void postPairingRequestNotification(
    Platform::DesktopNotifier& notifier, const AmbrelClient::Pairing& pairing, std::function<void()> onDefault)
{
    const bool phone = pairing.ios.kind == AmbrelClient::DeviceKind::IOS;
    Platform::DesktopNotification notification;
    notification.title = phone ? "iPhone wants to pair" : "Mac wants to pair";
    notification.body = "\u201c" + visibleName(pairing.ios.name)
        + "\u201d asks to pair with this Mac. Open Pair New Device to compare the codes and allow or deny it.";
    notification.onDefault = std::move(onDefault);
    notifier.notify(std::move(notification));
}

} // namespace Ambrel::UI
