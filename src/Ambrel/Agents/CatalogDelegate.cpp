/*
 * Answers an agent's callbacks without looking at their arguments. Each body is a coroutine that
 * finishes without suspending, so an agent asking for permission gets its answer at once.
 */
#include "Ambrel/Agents/CatalogDelegate.hpp"

namespace Ambrel::Agents {

asio::awaitable<void> CatalogDelegate::agentSessionUpdate(ACP::ACPAgent&, ACP::SessionNotification)
{
    co_return;
}

asio::awaitable<ACP::RequestPermissionOutcome> CatalogDelegate::agentRequestPermission(
    ACP::ACPAgent&, ACP::RequestPermissionRequest)
{
    co_return ACP::RequestPermissionOutcome::cancelled();
}

asio::awaitable<void> CatalogDelegate::agentProcessExited(ACP::ACPAgent&, std::int32_t, std::string)
{
    co_return;
}

} // namespace Ambrel::Agents
