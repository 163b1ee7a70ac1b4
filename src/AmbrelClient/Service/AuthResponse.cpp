/*
 * Ties the parts of a sign-in answer to their JSON names, each of them required.
 */
#include "AmbrelClient/Service/AuthResponse.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelClient {

void mapping(Foundation::FieldIO& io, AuthResponse& response)
{
    io.required("user", response.user);
    io.required("device", response.device);
    io.required("tokens", response.tokens);
}

} // namespace AmbrelClient
