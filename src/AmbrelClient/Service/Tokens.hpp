#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <string>

namespace AmbrelClient {

// The credentials of a signed-in session: a bearer token for requests and a token that
// obtains a new pair.
struct Tokens {
    std::string accessToken;
    Foundation::Date accessExpiresAt;
    std::string refreshToken;
    Foundation::Date refreshExpiresAt;

    bool operator==(const Tokens&) const = default;
};

void mapping(Foundation::FieldIO& io, Tokens& tokens);

} // namespace AmbrelClient
