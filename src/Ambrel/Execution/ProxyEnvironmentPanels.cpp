/*
 * Completes each panel request at once with an empty choice, as if cancelled, and forwards reveals
 * to the revealer.
 */
#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"

namespace Ambrel::Execution {

asio::awaitable<std::optional<std::filesystem::path>> DesktopProxyEnvironmentPanels::choose(OpenPanelRequest)
{
    co_return std::nullopt;
}

void DesktopProxyEnvironmentPanels::reveal(const std::filesystem::path& item)
{
    revealer_.reveal(item);
}

} // namespace Ambrel::Execution
