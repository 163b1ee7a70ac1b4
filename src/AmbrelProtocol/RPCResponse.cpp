#include "AmbrelProtocol/RPCResponse.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const RPCResponse& response)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", response.id);
    writeOptional(json, "result", response.result);
    writeOptional(json, "error", response.error);
}

void from_json(const nlohmann::json& json, RPCResponse& response)
{
    readRequired(json, "id", response.id);
    readOptional(json, "result", response.result);
    readOptional(json, "error", response.error);
}

} // namespace AmbrelProtocol
