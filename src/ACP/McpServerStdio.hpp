#pragma once

#include "Foundation/FieldMapping.hpp"

#include <map>
#include <string>
#include <vector>

namespace ACP {

// One MCP server that the agent starts itself as a program.
struct McpServerStdio {
    struct Env {
        std::string name;
        std::string value;
        bool operator==(const Env&) const = default;
    };

    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<Env> env;
    bool operator==(const McpServerStdio&) const = default;

    // The variables become `env` sorted by name, so one map always gives the same JSON.
    static McpServerStdio make(std::string name, std::string command, std::vector<std::string> args,
        const std::map<std::string, std::string>& environment);
};

// All four members are required on reading; "args" and "env" are always written as arrays.
void mapping(Foundation::FieldIO& io, McpServerStdio::Env& env);
void mapping(Foundation::FieldIO& io, McpServerStdio& server);

} // namespace ACP
