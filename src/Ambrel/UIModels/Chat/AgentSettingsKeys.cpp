/*
 * Picks the keys under which an agent's settings are remembered, keeping local and Proxy choices
 * apart.
 */
#include "Ambrel/UIModels/Chat/AgentSettingsKeys.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"

namespace Ambrel::UI {

AgentSettingsKeys AgentSettingsKeys::make(
    bool throughProxy, const std::optional<AmbrelClient::Pairing>& upstreamProxyPairing, const std::string& agentId)
{
    if (!throughProxy)
        return {std::string(Store::localAgentScope), agentId};
    const auto deviceId
        = upstreamProxyPairing ? std::optional<std::string>(upstreamProxyPairing->macDeviceId) : std::nullopt;
    std::string scope = Store::proxyAgentScope(deviceId);
    // With the scope "proxy.abc" and the agent "x", the memory key is "proxy.abc.x".
    return {scope, scope + "." + agentId};
}

} // namespace Ambrel::UI
