#pragma once

#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelClient/Service/Pairing.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The "Devices & Permissions" page: the paired devices this computer serves, on a Proxy the
// other devices of the account, and the pairing requests waiting for approval.
struct DevicesSettingsViewModel {
    // One other device of the account.
    struct DeviceLine {
        std::string id;
        std::string symbol;
        std::string name;
        std::string status;
        bool operator==(const DeviceLine&) const = default;
    };

    std::string cardTitle;
    std::string pairLabel;
    // The active pairings of this computer with a phone, or on a Proxy with a Client Mac, in
    // the model's order.
    std::vector<AmbrelClient::Pairing> rows;
    // Shown in place of the rows when there are none.
    std::string emptyText;
    std::string info;
    // On a Proxy only: the account's devices other than this computer.
    bool showsMyDevices = false;
    std::vector<DeviceLine> myDevices;
    // The "Pending requests" section shows only while this is not empty.
    std::vector<AmbrelClient::Pairing> pendingRequests;
    std::optional<std::string> lastError;

    static DevicesSettingsViewModel make(const ModelState& state);
    bool operator==(const DevicesSettingsViewModel&) const = default;
};

} // namespace Ambrel::UI
