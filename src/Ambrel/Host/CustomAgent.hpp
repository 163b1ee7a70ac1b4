#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace Ambrel::Host {

// An agent command the user added to the host configuration.
struct CustomAgent {
    std::string id;
    std::string name;
    // A program name looked up on the login-shell search path, or a path.
    std::string command;
    std::vector<std::string> arguments;
    bool operator==(const CustomAgent&) const = default;
};

void to_json(nlohmann::json& json, const CustomAgent& agent);
void from_json(const nlohmann::json& json, CustomAgent& agent);

} // namespace Ambrel::Host
