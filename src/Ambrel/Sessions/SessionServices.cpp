/*
 * Sets only the members that depend on the process's folders, its user defaults and the caller's
 * catalog; the clocks, intervals, file writer and executable lookup keep the initialisers of the
 * struct, while the file executor, turn runner, adapter installer and execution factory stay
 * empty.
 */
#include "Ambrel/Sessions/SessionServices.hpp"

#include "Ambrel/Schedule/LogContextUsageReader.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Platform/AppDirectories.hpp"

namespace Ambrel::Sessions {

SessionServices SessionServices::standard(Agents::AgentCatalogServices catalog)
{
    SessionServices services;
    services.sessionsDirectory = Store::sessionsDirectory();
    services.vmModelStateDirectory = Support::appDataDirectory("vm-model-state");
    services.defaults = &Support::userDefaults();
    services.catalog = std::move(catalog);
    services.mcpSocketPath = Support::appDataRoot() / "mcp.sock";
    services.attachmentsDirectory = Support::attachmentsDirectory();
    services.usage = std::make_shared<Schedule::LogContextUsageReader>(Platform::AppDirectories::home());
    return services;
}

} // namespace Ambrel::Sessions
