#pragma once

#include "AmbrelProtocol/MacRole.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>

namespace AmbrelClient {

// A Mac running this application, or a phone.
enum class DeviceKind { Mac, IOS };

Foundation::WireTableView<DeviceKind> wireTable(DeviceKind);

// A device registered to an account, identified by `id`. The two keys are the text form of
// DeviceIdentity's public keys.
struct Device {
    // Absent for phones and for Macs that registered without a role.
    std::optional<AmbrelProtocol::MacRole> macRole;
    std::string id;
    DeviceKind kind = DeviceKind::Mac;
    std::string name;
    std::optional<std::string> model;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
    std::string agreementKey;
    std::string signingKey;
    Foundation::Date createdAt;
    std::optional<Foundation::Date> lastSeenAt;
    bool online = false;
    // Set by the service on the record of the device that asked.
    std::optional<bool> current;

    bool operator==(const Device&) const = default;
};

// An unknown "kind" or "macRole" fails the whole record.
void mapping(Foundation::FieldIO& io, Device& device);

} // namespace AmbrelClient
