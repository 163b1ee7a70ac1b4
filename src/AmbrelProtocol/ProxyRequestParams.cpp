#include "AmbrelProtocol/ProxyRequestParams.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::Date;
using Foundation::readRequired;
using Foundation::writeRequired;

void ProxyRequestParams::validate(Date now) const
{
    const double lifetime = expiresAt.secondsSince1970 - now.secondsSince1970;
    const bool nested = request.method == RPCMethod::ProxyRequest || request.method == RPCMethod::ProxyDetach;
    // The negated comparisons also refuse a date that is not a number.
    if (!(lifetime > 0) || !(lifetime <= maxLifetimeSeconds) || nested || name.size() > maxNameBytes) {
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Invalid, "The proxy request expired or nested forwarding was attempted.");
    }
}

void to_json(nlohmann::json& json, const ProxyRequestParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "origin", params.origin);
    writeRequired(json, "name", params.name);
    writeRequired(json, "request", params.request);
    writeRequired(json, "expiresAt", params.expiresAt);
}

void from_json(const nlohmann::json& json, ProxyRequestParams& params)
{
    readRequired(json, "origin", params.origin);
    readRequired(json, "name", params.name);
    readRequired(json, "request", params.request);
    readRequired(json, "expiresAt", params.expiresAt);
}

void to_json(nlohmann::json& json, const ProxyDetachParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "origin", params.origin);
}

void from_json(const nlohmann::json& json, ProxyDetachParams& params)
{
    readRequired(json, "origin", params.origin);
}

} // namespace AmbrelProtocol
