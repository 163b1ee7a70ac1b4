/*
 * Ties a pairing record to its JSON field names and answers questions about either side of it: the
 * other device, the code to compare and whether a side has confirmed.
 */
#include "AmbrelClient/Service/Pairing.hpp"

#include "AmbrelProtocol/SAS.hpp"
#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

namespace {
// A new status needs its own row here and a larger count.
constexpr Foundation::WireTable<PairingStatus, 2> statusWire{{
    {PairingStatus::Pending, "pending"},
    {PairingStatus::Active, "active"},
}};
} // namespace

Foundation::WireTableView<PairingStatus> wireTable(PairingStatus)
{
    return statusWire;
}

const Device& Pairing::peer(std::string_view deviceId) const
{
    // The reference points into this pairing, so it must not outlive it.
    return deviceId == macDeviceId ? ios : mac;
}

std::string Pairing::sasCode() const
{
    // The Mac's key goes first whichever side asks, so both devices pass the same arguments and
    // can show the same code.
    return AmbrelProtocol::SAS::code(mac.agreementKey, ios.agreementKey, id);
}

bool Pairing::confirmed(DeviceKind kind) const
{
    switch (kind) {
    case DeviceKind::Mac:
        return macConfirmed;
    case DeviceKind::IOS:
        return iosConfirmed;
    }
    // Reached only by a value that the switch does not name, which counts as unconfirmed.
    return false;
}

void mapping(Foundation::FieldIO& io, Pairing& pairing)
{
    io.optional("clientUserId", pairing.clientUserId);
    io.optional("clientDisplayName", pairing.clientDisplayName);
    io.required("id", pairing.id);
    io.required("macDeviceId", pairing.macDeviceId);
    io.required("iosDeviceId", pairing.iosDeviceId);
    io.required("status", pairing.status);
    io.required("macConfirmed", pairing.macConfirmed);
    io.required("iosConfirmed", pairing.iosConfirmed);
    io.required("createdAt", pairing.createdAt);
    io.optional("activatedAt", pairing.activatedAt);
    io.optional("viaOffer", pairing.viaOffer);
    io.optional("viaConnectionCode", pairing.viaConnectionCode);
    io.required("mac", pairing.mac);
    io.required("ios", pairing.ios);
}

} // namespace AmbrelClient
