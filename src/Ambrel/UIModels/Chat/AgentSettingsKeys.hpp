#pragma once

#include "AmbrelClient/Service/Pairing.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

// Where the settings menus remember a choice for an agent. This computer's own sessions use
// the scope "local" and the agent id as memory key; a Client working through a Proxy uses the
// scope "proxy." and the Proxy's device id (or "none" without a pairing), and that scope, a dot
// and the agent id as memory key.
struct AgentSettingsKeys {
    // After "LastSelectedAgent.".
    std::string scope;
    // The entry in "AgentSettingsMemory".
    std::string memoryKey;

    static AgentSettingsKeys make(bool throughProxy, const std::optional<AmbrelClient::Pairing>& upstreamProxyPairing,
        const std::string& agentId);

    bool operator==(const AgentSettingsKeys&) const = default;
};

} // namespace Ambrel::UI
