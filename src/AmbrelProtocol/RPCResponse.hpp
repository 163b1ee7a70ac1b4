#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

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

void to_json(nlohmann::json& json, const RPCResponse& response);
// A null "result" or "error" reads as absent. Throws DecodeError for a missing "id" or an
// error object that does not read.
void from_json(const nlohmann::json& json, RPCResponse& response);

} // namespace AmbrelProtocol
