#pragma once

#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Tokens.hpp"
#include "AmbrelClient/Service/User.hpp"
#include "Foundation/FieldMapping.hpp"

namespace AmbrelClient {

// The service's answer to every sign-in: the account, this device as registered, and a new
// token pair.
struct AuthResponse {
    User user;
    Device device;
    Tokens tokens;

    bool operator==(const AuthResponse&) const = default;
};

void mapping(Foundation::FieldIO& io, AuthResponse& response);

} // namespace AmbrelClient
