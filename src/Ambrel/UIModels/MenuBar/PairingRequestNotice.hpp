#pragma once

#include "AmbrelClient/Service/Pairing.hpp"
#include "Platform/DesktopNotifier.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Ambrel::UI {

// Whether the pending pairing asks this Mac (`localDeviceId`, when known): this Mac's own
// request to another Mac waits there, not here.
bool asksThisMac(const AmbrelClient::Pairing& pairing, const std::optional<std::string>& localDeviceId);

// What the main window says of the pairing requests that wait for this Mac, above whatever it
// shows, so that a request made while the pairing window is closed is seen where the user is.
struct PairingRequestBanner {
    static constexpr const char* action = "Review Request\u2026";
    std::string title;
    std::string detail;
    bool operator==(const PairingRequestBanner&) const = default;

    // None while no request waits for this Mac.
    static std::optional<PairingRequestBanner> of(
        const std::vector<AmbrelClient::Pairing>& pending, const std::optional<std::string>& localDeviceId);
};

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
