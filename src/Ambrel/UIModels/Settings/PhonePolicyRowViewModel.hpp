#pragma once

#include "Ambrel/Host/HostConfig.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::Host {
class HostStore;
}

namespace Ambrel::UI {

// "No access", "View only", "Interact" or "Full control".
std::string accessLevelTitle(AmbrelProtocol::AccessLevel level);

// The four switches of a device's policy, in the order the row shows them.
enum class DeviceCapability { Screen, Control, Tunnels, Files };
inline constexpr std::array<DeviceCapability, 4> allDeviceCapabilities{
    DeviceCapability::Screen, DeviceCapability::Control, DeviceCapability::Tunnels, DeviceCapability::Files};
// "View Screen", "Remote mouse and keyboard", "Web preview (port forwarding)" or "Browse project
// files".
std::string deviceCapabilityLabel(DeviceCapability capability);

// One paired device with its policy: who it is and whether it is online, the comparison code
// of the pairing, the default access, where a Client's tools run and the capability switches.
struct PhonePolicyRowViewModel {
    struct Switch {
        DeviceCapability capability;
        std::string label;
        bool on = true;
        bool operator==(const Switch&) const = default;
    };
    // A Client's execution environment as one line.
    struct Environment {
        std::string text;
        std::string symbol;
        bool operator==(const Environment&) const = default;
    };

    // The peer side, the key of its policy.
    std::string deviceID;
    std::string symbol;
    std::string name;
    // "Online", or "Last online " and when.
    std::string status;
    bool online = false;
    std::string accessTitle;
    std::string safetyCode;
    std::string safetyHint;
    AmbrelProtocol::AccessLevel access = AmbrelProtocol::AccessLevel::Interact;
    // On a Proxy only: the execution line, the note and the two binding rows.
    bool showsBindings = false;
    std::optional<Environment> environment;
    std::array<Switch, 4> switches;

    static PhonePolicyRowViewModel make(AmbrelProtocol::MacRole role, const AmbrelClient::Pairing& pairing,
        const Host::HostConfig& config, Foundation::Date now);
    bool operator==(const PhonePolicyRowViewModel&) const = default;
};

// Turns one switch of the device's policy as it applies now (stored or default) and stores the
// whole policy; an unchanged stored policy writes nothing. On the model's strand.
void setDeviceCapability(Host::HostStore& store, const std::string& deviceID, DeviceCapability capability, bool on);

// "Revoke This Device": on a Proxy it unpairs, elsewhere it removes the peer device from the
// account and reloads the pairings. A refused removal ends in `lastError` and reloads nothing.
// On the model's strand; never throws.
asio::awaitable<void> revokePairedDevice(App::AppModel& model, AmbrelClient::Pairing pairing);

} // namespace Ambrel::UI
