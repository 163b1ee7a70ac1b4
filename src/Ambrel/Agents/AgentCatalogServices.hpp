#pragma once

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Platform/Async.hpp"
#include "Platform/UserDefaults.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Agents {

// What the agent catalog reads of the machine and the application: the login-shell
// environment, the adapters folder, the adapter versions and whether this Mac runs agents
// itself. The application passes standard(); tests pass their own.
struct AgentCatalogServices {
    using Environment = ACP::ShellEnvironment::Environment;

    // Where the blocking computation of the login-shell environment runs; never the main
    // strand.
    asio::any_io_executor background;
    // The (cached) login-shell environment within a limit; never fails.
    std::function<Environment(std::chrono::duration<double>)> loginEnvironment;
    // Drops the cached login-shell environment.
    std::function<void()> invalidateEnvironment;
    // True when this Mac runs agents itself.
    std::function<bool()> localExecutionAllowed;
    // The npm installation prefix of the adapters.
    std::filesystem::path adaptersFolder;
    // Overrides of the pinned adapter versions; null keeps the built-in table.
    const Platform::UserDefaults* defaults = nullptr;

    // The process-wide login shell, the data root's "adapters" folder and the user defaults,
    // with the caller's rule for local execution.
    static AgentCatalogServices standard(asio::any_io_executor background,
                                         std::function<bool()> localExecutionAllowed);

    // Throws RPCErrorInfo (unavailable) when this Mac may not run agents itself.
    void requireLocalExecution() const;
    // The login-shell environment computed on the background executor, with the catalog's
    // limit of 8 seconds.
    asio::awaitable<Environment> login() const;
    // The same after dropping the cached environment, so that the shell runs again.
    asio::awaitable<Environment> freshLogin() const;
    // "node_modules/.bin/<bin>" inside the adapters folder.
    std::filesystem::path adapterExecutable(const AgentDefinition::NpmAdapter& adapter) const;
    // Whether the adapter's executable exists and may be run.
    bool isAdapterInstalled(const AgentDefinition::NpmAdapter& adapter) const;
    // "package@version" with the pinned version of the adapter.
    std::optional<std::string> pinnedPackage(std::string_view package) const;
};

} // namespace Ambrel::Agents
