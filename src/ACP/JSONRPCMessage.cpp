#include "ACP/JSONRPCMessage.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::JSONValue;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;

void to_json(nlohmann::json& json, const JSONRPCMessage& message)
{
    json = {{"jsonrpc", message.jsonrpc}};
    writeOptional(json, "id", message.id);
    writeOptional(json, "method", message.method);
    writeOptional(json, "params", message.params);
    writeOptional(json, "result", message.result);
    writeOptional(json, "error", message.error);
}

void from_json(const nlohmann::json& json, JSONRPCMessage& message)
{
    readRequired(json, "jsonrpc", message.jsonrpc);
    readOptional(json, "id", message.id);
    readOptional(json, "method", message.method);
    readOptional(json, "params", message.params);
    readOptional(json, "result", message.result);
    readOptional(json, "error", message.error);
}

} // namespace ACP
