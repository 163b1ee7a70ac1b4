#pragma once

#include "AmbrelProtocol/RPCMethod.hpp"
#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace AmbrelProtocol {

// One call of a method on a host. The parameters travel as the JSON form of the method's
// parameter record; JSON null is a valid parameter value, a missing "params" key is not.
struct RPCRequest {
    std::string id;
    RPCMethod method = RPCMethod::HostInfo;
    Foundation::JSONValue params;
    bool operator==(const RPCRequest&) const = default;
};

void to_json(nlohmann::json& json, const RPCRequest& request);
// Throws DecodeError for a missing key or an unknown method name.
void from_json(const nlohmann::json& json, RPCRequest& request);

} // namespace AmbrelProtocol
