#pragma once

#include "AmbrelClient/Service/Device.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelClient {

// Only an active pairing gives a pair channel.
enum class PairingStatus { Pending, Active };

Foundation::WireTableView<PairingStatus> wireTable(PairingStatus);

// A pairing between a Mac (the `mac` side) and the device that joined it (the `ios` side: a
// phone, or a Client Mac pairing with a Proxy Mac), identified by `id`.
struct Pairing {
    // The user on the joining side.
    std::optional<std::string> clientUserId;
    std::optional<std::string> clientDisplayName;
    std::string id;
    std::string macDeviceId;
    std::string iosDeviceId;
    PairingStatus status = PairingStatus::Pending;
    // Whether each side has confirmed the comparison code.
    bool macConfirmed = false;
    bool iosConfirmed = false;
    Foundation::Date createdAt;
    std::optional<Foundation::Date> activatedAt;
    std::optional<bool> viaOffer;
    // Of a pairing through an offer: whether the joining side typed the offer's connection code
    // rather than opening its link (the QR code). Absent where the service does not say.
    std::optional<bool> viaConnectionCode;
    Device mac;
    Device ios;

    // The other side from `deviceId`: `ios` for the Mac's id, `mac` for any other id, even one
    // of neither side.
    const Device& peer(std::string_view deviceId) const;
    // The four-digit code that both sides show while the pairing is confirmed.
    std::string sasCode() const;
    // Whether the side of that kind has confirmed the code.
    bool confirmed(DeviceKind kind) const;

    bool operator==(const Pairing&) const = default;
};

// An unknown "status", or a side that does not read as a Device, fails the whole record.
void mapping(Foundation::FieldIO& io, Pairing& pairing);

} // namespace AmbrelClient
