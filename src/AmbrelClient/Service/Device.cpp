/*
 * Fixes the texts of the device kinds and the JSON names of a registered device's record, with the
 * fields a device may lack marked optional.
 */
#include "AmbrelClient/Service/Device.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

namespace {
constexpr Foundation::WireTable<DeviceKind, 2> deviceKindWire{{
    {DeviceKind::Mac, "mac"},
    {DeviceKind::IOS, "ios"},
}};
} // namespace

// The argument's value is ignored; its type alone picks this overload, which is why every
// enumeration can use the same function name.
Foundation::WireTableView<DeviceKind> wireTable(DeviceKind)
{
    return deviceKindWire;
}

void mapping(Foundation::FieldIO& io, Device& device)
{
    io.optional("macRole", device.macRole);
    io.required("id", device.id);
    io.required("kind", device.kind);
    io.required("name", device.name);
    io.optional("model", device.model);
    io.optional("osVersion", device.osVersion);
    io.optional("appVersion", device.appVersion);
    io.required("agreementKey", device.agreementKey);
    io.required("signingKey", device.signingKey);
    io.required("createdAt", device.createdAt);
    io.optional("lastSeenAt", device.lastSeenAt);
    io.required("online", device.online);
    io.optional("current", device.current);
}

} // namespace AmbrelClient
