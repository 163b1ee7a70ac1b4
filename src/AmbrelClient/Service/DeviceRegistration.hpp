#pragma once

#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>

namespace AmbrelClient {

// What this Mac tells the service about itself when it registers or signs in. Unlike in
// Device, the model and both versions are required.
struct DeviceRegistration {
    // The identifier kept in the credential vault.
    std::string installationId;
    DeviceKind kind = DeviceKind::Mac;
    std::string name;
    std::string model;
    std::string osVersion;
    std::string appVersion;
    std::string agreementKey;
    std::string signingKey;
    std::optional<AmbrelProtocol::MacRole> macRole;

    bool operator==(const DeviceRegistration&) const = default;
};

void mapping(Foundation::FieldIO& io, DeviceRegistration& registration);

} // namespace AmbrelClient
