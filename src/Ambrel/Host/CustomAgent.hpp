#pragma once

#include "Foundation/FieldMapping.hpp"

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

void mapping(Foundation::FieldIO& io, CustomAgent& agent);

} // namespace Ambrel::Host
