#pragma once

#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Host {

// A named set of sessions in the sidebar, this computer's own or a Client gateway's.
struct SessionGroup {
    std::string id;
    std::string name;
    std::optional<std::string> projectId;
    std::optional<std::string> clientGatewayId;
    // The projects whose folders were brought together in this group.
    std::optional<std::vector<std::string>> sourceProjectIDs;

    // Whether this is the group `groupID` as the requester may name it: a forwarded requester
    // sees only its own gateway's groups, a direct one only groups without a gateway.
    bool isVisible(std::string_view groupID, std::string_view requester) const;

    bool operator==(const SessionGroup&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionGroup& group);

} // namespace Ambrel::Host
