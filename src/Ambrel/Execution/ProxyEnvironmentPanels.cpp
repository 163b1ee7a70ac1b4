#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"

#include "Ambrel/Support/Shell.hpp"

#include <chrono>

namespace Ambrel::Execution {

DesktopProxyEnvironmentPanels::DesktopProxyEnvironmentPanels(asio::any_io_executor executor)
    : executor_(std::move(executor))
{
}

std::optional<std::filesystem::path> DesktopProxyEnvironmentPanels::choose(const OpenPanelRequest&)
{
    return std::nullopt;
}

void DesktopProxyEnvironmentPanels::reveal(const std::filesystem::path& item)
{
    // xdg-open cannot select an item, so it opens the folder that holds it.
    auto opening = [folder = item.parent_path()]() -> asio::awaitable<void> {
        auto run = Support::Shell::run("/usr/bin/xdg-open", {folder.string()}, {.timeout = std::chrono::seconds(30)});
        co_await std::move(run);
    };
    asio::co_spawn(executor_, opening(), Platform::logFailure(Platform::Logger("execution"), "reveal in file manager"));
}

} // namespace Ambrel::Execution
