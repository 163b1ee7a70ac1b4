#include "Ambrel/Host/CustomAgent.hpp"

#include "AmbrelProtocol/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace Ambrel::Host {

void to_json(nlohmann::json& json, const CustomAgent& agent)
{
    json = nlohmann::json::object();
    AmbrelProtocol::writeRequired(json, "id", agent.id);
    AmbrelProtocol::writeRequired(json, "name", agent.name);
    AmbrelProtocol::writeRequired(json, "command", agent.command);
    AmbrelProtocol::writeRequired(json, "arguments", agent.arguments);
}

void from_json(const nlohmann::json& json, CustomAgent& agent)
{
    AmbrelProtocol::readRequired(json, "id", agent.id);
    AmbrelProtocol::readRequired(json, "name", agent.name);
    AmbrelProtocol::readRequired(json, "command", agent.command);
    AmbrelProtocol::readRequired(json, "arguments", agent.arguments);
}

} // namespace Ambrel::Host
