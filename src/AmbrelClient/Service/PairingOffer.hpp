#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>

namespace AmbrelClient {

// An invitation that lets another device pair with this Mac until it expires.
struct PairingOffer {
    // What the joining device presents; the pairing link carries it.
    std::string offerToken;
    // A short code that another device can resolve into this offer's link.
    std::optional<std::string> connectionCode;
    Foundation::Date expiresAt;

    bool operator==(const PairingOffer&) const = default;
};

void mapping(Foundation::FieldIO& io, PairingOffer& offer);

} // namespace AmbrelClient
