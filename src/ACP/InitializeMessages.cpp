#include "ACP/InitializeMessages.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::JSONValue;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

bool AgentCapabilities::hasSessionCapability(std::string_view key) const
{
    return sessionCapabilities && sessionCapabilities->objectValue() && (*sessionCapabilities)[key].has_value();
}

void to_json(nlohmann::json& json, const ImplementationInfo& info)
{
    json = {{"name", info.name}};
    writeOptional(json, "title", info.title);
    writeOptional(json, "version", info.version);
}

void from_json(const nlohmann::json& json, ImplementationInfo& info)
{
    readRequired(json, "name", info.name);
    readOptional(json, "title", info.title);
    readOptional(json, "version", info.version);
}

void to_json(nlohmann::json& json, const ClientCapabilities::FS& fs)
{
    json = {{"readTextFile", fs.readTextFile}, {"writeTextFile", fs.writeTextFile}};
}

void from_json(const nlohmann::json& json, ClientCapabilities::FS& fs)
{
    readRequired(json, "readTextFile", fs.readTextFile);
    readRequired(json, "writeTextFile", fs.writeTextFile);
}

void to_json(nlohmann::json& json, const ClientCapabilities& capabilities)
{
    json = nlohmann::json::object();
    writeRequired(json, "fs", capabilities.fs);
    writeRequired(json, "terminal", capabilities.terminal);
}

void from_json(const nlohmann::json& json, ClientCapabilities& capabilities)
{
    readRequired(json, "fs", capabilities.fs);
    readRequired(json, "terminal", capabilities.terminal);
}

void to_json(nlohmann::json& json, const InitializeRequest& request)
{
    json = nlohmann::json::object();
    writeRequired(json, "protocolVersion", request.protocolVersion);
    writeRequired(json, "clientCapabilities", request.clientCapabilities);
    writeRequired(json, "clientInfo", request.clientInfo);
}

void from_json(const nlohmann::json& json, InitializeRequest& request)
{
    readRequired(json, "protocolVersion", request.protocolVersion);
    readRequired(json, "clientCapabilities", request.clientCapabilities);
    readRequired(json, "clientInfo", request.clientInfo);
}

void to_json(nlohmann::json& json, const PromptCapabilities& capabilities)
{
    json = nlohmann::json::object();
    writeOptional(json, "image", capabilities.image);
    writeOptional(json, "audio", capabilities.audio);
    writeOptional(json, "embeddedContext", capabilities.embeddedContext);
}

void from_json(const nlohmann::json& json, PromptCapabilities& capabilities)
{
    readOptional(json, "image", capabilities.image);
    readOptional(json, "audio", capabilities.audio);
    readOptional(json, "embeddedContext", capabilities.embeddedContext);
}

void to_json(nlohmann::json& json, const AgentCapabilities& capabilities)
{
    json = nlohmann::json::object();
    writeOptional(json, "loadSession", capabilities.loadSession);
    writeOptional(json, "promptCapabilities", capabilities.promptCapabilities);
    writeOptional(json, "sessionCapabilities", capabilities.sessionCapabilities);
}

void from_json(const nlohmann::json& json, AgentCapabilities& capabilities)
{
    readOptional(json, "loadSession", capabilities.loadSession);
    readOptional(json, "promptCapabilities", capabilities.promptCapabilities);
    readOptional(json, "sessionCapabilities", capabilities.sessionCapabilities);
}

void to_json(nlohmann::json& json, const AuthMethod& method)
{
    json = {{"id", method.id}, {"name", method.name}};
    writeOptional(json, "description", method.description);
}

void from_json(const nlohmann::json& json, AuthMethod& method)
{
    readRequired(json, "id", method.id);
    readRequired(json, "name", method.name);
    readOptional(json, "description", method.description);
}

void to_json(nlohmann::json& json, const InitializeResponse& response)
{
    json = nlohmann::json::object();
    writeRequired(json, "protocolVersion", response.protocolVersion);
    writeOptional(json, "agentCapabilities", response.agentCapabilities);
    writeOptional(json, "agentInfo", response.agentInfo);
    writeOptional(json, "authMethods", response.authMethods);
}

void from_json(const nlohmann::json& json, InitializeResponse& response)
{
    readRequired(json, "protocolVersion", response.protocolVersion);
    readOptional(json, "agentCapabilities", response.agentCapabilities);
    readOptional(json, "agentInfo", response.agentInfo);
    readOptional(json, "authMethods", response.authMethods);
}

} // namespace ACP
