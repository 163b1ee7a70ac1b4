#pragma once

#include "AmbrelClient/Service/Pairing.hpp"
#include "Platform/DesktopNotifier.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::UI {

// Remembers which pending pairings were told, so that each request waiting for this Mac is
// told once, also when it arrived while nothing showed it.
class PairingRequestWatch {
public:
    // The requests of `pending` not told before that ask this Mac (`localDeviceId`, when known).
    std::vector<AmbrelClient::Pairing> arrived(
        const std::vector<AmbrelClient::Pairing>& pending, const std::optional<std::string>& localDeviceId);

private:
    std::set<std::string> told_;
};

// Tells the user that a device asks to pair; `onDefault` runs when the notice is clicked.
void postPairingRequestNotification(
    Platform::DesktopNotifier& notifier, const AmbrelClient::Pairing& pairing, std::function<void()> onDefault);

} // namespace Ambrel::UI
