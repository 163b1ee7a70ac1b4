#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>

namespace AmbrelProtocol {

// The answer to the request with the same identifier. Responders set exactly one of
// `result` and `error`; the record itself accepts both or neither.
struct RPCResponse {
    std::string id;
    std::optional<Foundation::JSONValue> result;
    std::optional<RPCErrorInfo> error;
    bool operator==(const RPCResponse&) const = default;
};

// A null "result" or "error" reads as absent. Reading throws DecodeError for a missing "id" or
// an error object that does not read.
void mapping(Foundation::FieldIO& io, RPCResponse& response);

} // namespace AmbrelProtocol
