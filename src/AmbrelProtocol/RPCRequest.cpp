#include "AmbrelProtocol/RPCRequest.hpp"

#include "Foundation/JSONValueCoding.hpp"

namespace AmbrelProtocol {

using Foundation::readPresentValue;
using Foundation::readRequired;
using Foundation::writeRequired;

void to_json(nlohmann::json& json, const RPCRequest& request)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", request.id);
    writeRequired(json, "method", request.method);
    writeRequired(json, "params", request.params);
}

void from_json(const nlohmann::json& json, RPCRequest& request)
{
    readRequired(json, "id", request.id);
    readRequired(json, "method", request.method);
    // Unlike other required keys, "params" may hold null: it is the parameter value itself.
    request.params = readPresentValue(json, "params");
}

} // namespace AmbrelProtocol
