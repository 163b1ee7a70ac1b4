#pragma once

// The fixed ASCII texts of the peer cryptography. Every device of the system uses these exact
// bytes; changing one breaks every existing pairing and every device built before the change.

#include <string_view>

namespace AmbrelProtocol {

namespace PeerCryptoConstants {

// Put before the sorted pair of device identifiers whose SHA-256 digest salts a pair channel.
inline constexpr std::string_view pairingSaltLabel = "ambrel-salt-1";
// Put before "<sender>-><receiver>" in the HKDF info of each direction of a pair channel.
inline constexpr std::string_view directionLabel = "ambrel-keys-1";
// Starts the associated data of every sealed envelope body.
inline constexpr std::string_view associatedDataTag = "ambenv|";
// Starts the bytes whose digest gives the four-digit pairing comparison code.
inline constexpr std::string_view comparisonLabel = "ambrel-sas-1";
// Put before "<sender>-><receiver>" in the HKDF info of each direction of a LAN link.
inline constexpr std::string_view lanKeyLabel = "ambrel-lankey";
// Starts the associated data of every LAN record.
inline constexpr std::string_view lanAssociatedDataTag = "ambrel-lan-1|";
// The plaintext of the first record each side of a LAN link sends.
inline constexpr std::string_view lanConfirmationText = "lan-ok";

static_assert(pairingSaltLabel.size() == 13);
static_assert(directionLabel.size() == 13);
static_assert(associatedDataTag.size() == 7 && associatedDataTag.back() == '|');
static_assert(comparisonLabel.size() == 12);
static_assert(lanKeyLabel.size() == 13);
static_assert(lanAssociatedDataTag.size() == 13 && lanAssociatedDataTag.back() == '|');
static_assert(lanConfirmationText.size() == 6);

} // namespace PeerCryptoConstants

} // namespace AmbrelProtocol
