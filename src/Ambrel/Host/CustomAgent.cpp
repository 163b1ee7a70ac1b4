#include "Ambrel/Host/CustomAgent.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace Ambrel::Host {

void to_json(nlohmann::json& json, const CustomAgent& agent)
{
    json = nlohmann::json::object();
    Foundation::writeRequired(json, "id", agent.id);
    Foundation::writeRequired(json, "name", agent.name);
    Foundation::writeRequired(json, "command", agent.command);
    Foundation::writeRequired(json, "arguments", agent.arguments);
}

void from_json(const nlohmann::json& json, CustomAgent& agent)
{
    Foundation::readRequired(json, "id", agent.id);
    Foundation::readRequired(json, "name", agent.name);
    Foundation::readRequired(json, "command", agent.command);
    Foundation::readRequired(json, "arguments", agent.arguments);
}

} // namespace Ambrel::Host
