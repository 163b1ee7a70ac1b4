#pragma once

#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Host {

// A folder that sessions work in: one of this computer's own, or one that a Client gateway
// owns on this Proxy.
struct Project {
    std::string id;
    std::string name;
    // Absolute path of the folder.
    std::string path;
    std::optional<std::string> defaultAgentId;
    Foundation::Date createdAt;
    std::optional<std::string> clientGatewayId;

    // The folder; whether it exists is not checked.
    std::filesystem::path url() const { return path; }

    // The built-in Chat project, whose folder "chat" in the data root is created when missing.
    static Project chat();

    bool operator==(const Project&) const = default;
};

// The creation date of the built-in projects.
using Foundation::distantPast;

void mapping(Foundation::FieldIO& io, Project& project);

} // namespace Ambrel::Host
