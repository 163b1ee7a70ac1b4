#include "ACP/McpServerStdio.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::readRequired;
using Foundation::writeRequired;

McpServerStdio McpServerStdio::make(std::string name, std::string command, std::vector<std::string> args,
    const std::map<std::string, std::string>& environment)
{
    McpServerStdio server{std::move(name), std::move(command), std::move(args), {}};
    // std::map already orders its keys by byte value.
    for (const auto& [variable, value] : environment)
        server.env.push_back({variable, value});
    return server;
}

void to_json(nlohmann::json& json, const McpServerStdio::Env& env)
{
    json = {{"name", env.name}, {"value", env.value}};
}

void from_json(const nlohmann::json& json, McpServerStdio::Env& env)
{
    readRequired(json, "name", env.name);
    readRequired(json, "value", env.value);
}

void to_json(nlohmann::json& json, const McpServerStdio& server)
{
    json = {{"name", server.name}, {"command", server.command}};
    writeRequired(json, "args", server.args);
    writeRequired(json, "env", server.env);
}

void from_json(const nlohmann::json& json, McpServerStdio& server)
{
    readRequired(json, "name", server.name);
    readRequired(json, "command", server.command);
    readRequired(json, "args", server.args);
    readRequired(json, "env", server.env);
}

} // namespace ACP
