/*
 * Checks a forwarded request before it is acted on, and maps the forwarding and detaching
 * parameters to their wire fields.
 */
#include "AmbrelProtocol/ProxyRequestParams.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

using Foundation::Date;

void ProxyRequestParams::validate(Date now) const
{
    // In seconds. A request expiring exactly 125 s after `now` passes; one expiring at `now` is
    // refused.
    const double lifetime = expiresAt.secondsSince1970 - now.secondsSince1970;
    // Detaching counts as nested too, so neither proxy method can travel inside a forwarded
    // request.
    const bool nested = request.method == RPCMethod::ProxyRequest || request.method == RPCMethod::ProxyDetach;
    // The negated comparisons also refuse a date that is not a number.
    if (!(lifetime > 0) || !(lifetime <= maxLifetimeSeconds) || nested || name.size() > maxNameBytes) {
        // The same error covers all four conditions, an overlong name included.
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Invalid, "The proxy request expired or nested forwarding was attempted.");
    }
}

void mapping(Foundation::FieldIO& io, ProxyRequestParams& params)
{
    io.required("origin", params.origin);
    io.required("name", params.name);
    io.required("request", params.request);
    io.required("expiresAt", params.expiresAt);
}

void mapping(Foundation::FieldIO& io, ProxyDetachParams& params)
{
    io.required("origin", params.origin);
}

} // namespace AmbrelProtocol
