#pragma once

#include "ACP/ACPAgentDelegate.hpp"

namespace Ambrel::Agents {

// The delegate of an agent started only to read its settings: updates and the end of the
// process are ignored (an early end shows as the failure of the waiting request), and every
// permission request is cancelled. Stateless.
class CatalogDelegate final : public ACP::ACPAgentDelegate {
public:
    asio::awaitable<void> agentSessionUpdate(ACP::ACPAgent& agent, ACP::SessionNotification notification) override;
    asio::awaitable<ACP::RequestPermissionOutcome> agentRequestPermission(
        ACP::ACPAgent& agent, ACP::RequestPermissionRequest request) override;
    asio::awaitable<void> agentProcessExited(ACP::ACPAgent& agent, std::int32_t status, std::string stderrText) override;
};

} // namespace Ambrel::Agents
