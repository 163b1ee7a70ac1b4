/*
 * Gives agent code the login environment, the check for local execution and the lookup of npm
 * adapters. standard() wires the members to the process-wide ShellEnvironment and user defaults,
 * and the other methods reach them through those members. login() and freshLogin() move the
 * blocking shell run to the background executor and suspend the caller until it ends.
 */
#include "Ambrel/Agents/AgentCatalogServices.hpp"

#include "Ambrel/Agents/AdapterVersions.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

namespace Ambrel::Agents {

namespace {

constexpr std::chrono::seconds loginLimit{8};

} // namespace

AgentCatalogServices AgentCatalogServices::standard(asio::any_io_executor background,
                                                    std::function<bool()> localExecutionAllowed)
{
    return {
        .background = std::move(background),
        .loginEnvironment = [](std::chrono::duration<double> limit) { return ACP::ShellEnvironment::shared().login(limit); },
        .invalidateEnvironment = [] { ACP::ShellEnvironment::shared().invalidate(); },
        .localExecutionAllowed = std::move(localExecutionAllowed),
        .adaptersFolder = Support::appDataDirectory("adapters"),
        .defaults = &Support::userDefaults(),
    };
}

void AgentCatalogServices::requireLocalExecution() const
{
    if (localExecutionAllowed())
        return;
    throw Host::localExecutionDisabled();
}

asio::awaitable<AgentCatalogServices::Environment> AgentCatalogServices::login() const
{
    // Captures a copy of the function, not this, so the spawned work does not depend on the
    // services object. co_spawn keeps the closure alive while its coroutine runs.
    auto compute = [environment = loginEnvironment]() -> asio::awaitable<Environment> { co_return environment(loginLimit); };
    co_return co_await asio::co_spawn(background, std::move(compute), asio::use_awaitable);
}

asio::awaitable<AgentCatalogServices::Environment> AgentCatalogServices::freshLogin() const
{
    auto compute = [invalidate = invalidateEnvironment, environment = loginEnvironment]() -> asio::awaitable<Environment> {
        // Must come before the environment call in the same task; otherwise login would return the
        // cached environment.
        invalidate();
        co_return environment(loginLimit);
    };
    co_return co_await asio::co_spawn(background, std::move(compute), asio::use_awaitable);
}

std::filesystem::path AgentCatalogServices::adapterExecutable(const AgentDefinition::NpmAdapter& adapter) const
{
    return adaptersFolder / "node_modules" / ".bin" / adapter.bin;
}

bool AgentCatalogServices::isAdapterInstalled(const AgentDefinition::NpmAdapter& adapter) const
{
    // With the error code, a missing file gives false instead of throwing. is_regular_file follows
    // symbolic links, so a link in .bin counts by its target.
    std::error_code error;
    const std::filesystem::path executable = adapterExecutable(adapter);
    return std::filesystem::is_regular_file(executable, error) && ::access(executable.c_str(), X_OK) == 0;
}

std::optional<std::string> AgentCatalogServices::pinnedPackage(std::string_view package) const
{
    return AdapterVersions::pinnedPackage(package, defaults);
}

} // namespace Ambrel::Agents
