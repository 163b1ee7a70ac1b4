#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <string>

namespace AmbrelProtocol {

// The parameters of "proxy.request": a request that a Client Mac forwards to its Proxy on
// behalf of its own interface or a phone paired with it.
struct ProxyRequestParams {
    // "mac-ui" or the paired phone's device identifier.
    std::string origin;
    // The origin's display name on the Proxy.
    std::string name;
    RPCRequest request;
    // After this moment the Proxy refuses the request.
    Foundation::Date expiresAt;

    static constexpr double maxLifetimeSeconds = 125;
    static constexpr std::size_t maxNameBytes = 256;

    // Checked first on the Proxy. Throws RPCErrorInfo (invalid, "The proxy request expired or
    // nested forwarding was attempted.") unless the request expires after `now` and at most 125 s
    // later, does not forward again and has a name of at most 256 UTF-8 bytes.
    void validate(Foundation::Date now) const;

    bool operator==(const ProxyRequestParams&) const = default;
};

// The parameters of "proxy.detach": an origin that no longer uses the Proxy through this
// Client Mac.
struct ProxyDetachParams {
    std::string origin;
    bool operator==(const ProxyDetachParams&) const = default;
};

void mapping(Foundation::FieldIO& io, ProxyRequestParams& params);
void mapping(Foundation::FieldIO& io, ProxyDetachParams& params);

} // namespace AmbrelProtocol
