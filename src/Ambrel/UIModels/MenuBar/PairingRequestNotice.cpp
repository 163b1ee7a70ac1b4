/*
 * Picks the pending pairings that ask this Mac and words them as a banner or a desktop
 * notification. The banner is worked out afresh from the whole list on each call, while the watch
 * keeps the ids it has told. Both select with `asksThisMac`, and device names go through
 * `visibleName` before they enter a text.
 */
#include "Ambrel/UIModels/MenuBar/PairingRequestNotice.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"

namespace Ambrel::UI {

bool asksThisMac(const AmbrelClient::Pairing& pairing, const std::optional<std::string>& localDeviceId)
{
    // While the local id is unknown, every pairing counts as asking this Mac.
    return !localDeviceId || pairing.macDeviceId == *localDeviceId;
}

std::optional<PairingRequestBanner> PairingRequestBanner::of(
    const std::vector<AmbrelClient::Pairing>& pending, const std::optional<std::string>& localDeviceId)
{
    // Points into `pending`, which is enough because the banner copies its texts before returning.
    std::vector<const AmbrelClient::Pairing*> asking;
    for (const auto& pairing : pending)
        if (asksThisMac(pairing, localDeviceId))
            asking.push_back(&pairing);
    if (asking.empty())
        return std::nullopt;
    if (asking.size() == 1)
        return PairingRequestBanner{"\u201c" + visibleName(asking.front()->ios.name) + "\u201d asks to pair with this Mac",
            "Compare the codes in the pairing window, then allow or deny the request."};
    return PairingRequestBanner{std::to_string(asking.size()) + " devices ask to pair with this Mac",
        "Compare the codes in the pairing window, then allow or deny each request."};
}

std::vector<AmbrelClient::Pairing> PairingRequestWatch::arrived(
    const std::vector<AmbrelClient::Pairing>& pending, const std::optional<std::string>& localDeviceId)
{
    std::vector<AmbrelClient::Pairing> fresh;
    for (const auto& pairing : pending) {
        if (!asksThisMac(pairing, localDeviceId))
            continue;
        // `second` is true only for an id not yet in the set, so a repeat within one list is
        // dropped too. Ids are never removed: a request that leaves the list and returns under the
        // same id stays untold. Pairings skipped above are not recorded and can still be told
        // later.
        if (told_.insert(pairing.id).second)
            fresh.push_back(pairing);
    }
    return fresh;
}

void postPairingRequestNotification(
    Platform::DesktopNotifier& notifier, const AmbrelClient::Pairing& pairing, std::function<void()> onDefault)
{
    // Every kind other than iOS is announced as a Mac.
    const bool phone = pairing.ios.kind == AmbrelClient::DeviceKind::IOS;
    Platform::DesktopNotification notification;
    notification.title = phone ? "iPhone wants to pair" : "Mac wants to pair";
    notification.body = "\u201c" + visibleName(pairing.ios.name)
        + "\u201d asks to pair with this Mac. Open Pair New Device to compare the codes and allow or deny it.";
    notification.onDefault = std::move(onDefault);
    notifier.notify(std::move(notification));
}

} // namespace Ambrel::UI
