/*
 * Builds a server record from plain values and codes it, together with its list of environment
 * variables, in both directions.
 */
#include "ACP/McpServerStdio.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

McpServerStdio McpServerStdio::make(std::string name, std::string command, std::vector<std::string> args,
    const std::map<std::string, std::string>& environment)
{
    // The list starts empty and is filled from the map: B=2 and A=1 come out as A=1, then B=2. An
    // empty map leaves an empty list.
    McpServerStdio server{std::move(name), std::move(command), std::move(args), {}};
    // std::map already orders its keys by byte value.
    for (const auto& [variable, value] : environment)
        server.env.push_back({variable, value});
    return server;
}

void mapping(Foundation::FieldIO& io, McpServerStdio::Env& env)
{
    io.required("name", env.name);
    io.required("value", env.value);
}

void mapping(Foundation::FieldIO& io, McpServerStdio& server)
{
    io.required("name", server.name);
    io.required("command", server.command);
    io.required("args", server.args);
    io.required("env", server.env);
}

} // namespace ACP
