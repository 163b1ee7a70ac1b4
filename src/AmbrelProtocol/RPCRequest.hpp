#pragma once

#include "AmbrelProtocol/RPCMethod.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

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

// Reading throws DecodeError for a missing key or an unknown method name.
void mapping(Foundation::FieldIO& io, RPCRequest& request);

} // namespace AmbrelProtocol
