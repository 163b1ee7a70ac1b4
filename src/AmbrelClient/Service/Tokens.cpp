/*
 * Maps a session's two tokens and their expiry dates to JSON fields, all four required, so no
 * partial session reads.
 */
#include "AmbrelClient/Service/Tokens.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

void mapping(Foundation::FieldIO& io, Tokens& tokens)
{
    io.required("accessToken", tokens.accessToken);
    io.required("accessExpiresAt", tokens.accessExpiresAt);
    io.required("refreshToken", tokens.refreshToken);
    io.required("refreshExpiresAt", tokens.refreshExpiresAt);
}

} // namespace AmbrelClient
