/*
 * Maps a pairing offer to its JSON fields, of which only the connection code is optional.
 */
#include "AmbrelClient/Service/PairingOffer.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

void mapping(Foundation::FieldIO& io, PairingOffer& offer)
{
    io.required("offerToken", offer.offerToken);
    io.optional("connectionCode", offer.connectionCode);
    io.required("expiresAt", offer.expiresAt);
}

} // namespace AmbrelClient
