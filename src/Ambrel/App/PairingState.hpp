#pragma once

#include "Ambrel/Support/Observed.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingQR.hpp"
#include "Foundation/Date.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::App {

// The account's pairings as this computer serves them, its pairing offer, and who hears of a
// new request or device. Main strand.
struct PairingState {
    Support::Observed<std::vector<AmbrelClient::Pairing>> pairings;
    Support::Observed<std::vector<AmbrelClient::Device>> devices;
    Support::Observed<std::optional<AmbrelClient::PairingQR>> pairingQR;
    Support::Observed<std::optional<Foundation::Date>> pairingQRExpiresAt;
    Support::Observed<std::optional<std::string>> pairingConnectionCode;
    // Why the last request for a pairing offer failed; cleared by the next offer and by ending
    // the refresh.
    Support::Observed<std::optional<std::string>> pairingOfferError;
    // Device identifier to the companion watch it reported.
    Support::Observed<std::map<std::string, std::string>> phoneWatches;
    // Told of a pairing request that waits for this computer.
    std::vector<std::function<void()>> pairingRequestObservers;
    // Told of a device newly given access, with its name.
    std::vector<std::function<void(const std::string& deviceName)>> newDeviceObservers;
};

} // namespace Ambrel::App
