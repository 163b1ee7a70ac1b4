#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Agents/AgentStatus.hpp"
#include "Ambrel/Host/CustomAgent.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Agents {

// The catalogue of the agents this Mac can host: the built-in agents followed by the user's
// custom agents, with the last known status of each. Lives on the main strand: every member
// is called there.
class AgentRegistry {
public:
    using CustomAgents = std::function<std::vector<Host::CustomAgent>()>;
    using Environment = AgentCatalogServices::Environment;

    // `customAgents` reads the host configuration's custom agents in stored order.
    AgentRegistry(asio::any_io_executor mainExecutor, AgentCatalogServices services, CustomAgents customAgents);
    ~AgentRegistry();
    AgentRegistry(const AgentRegistry&) = delete;
    AgentRegistry& operator=(const AgentRegistry&) = delete;

    const Platform::Strand& strand() const { return strand_; }

    // The built-in agents, then one native definition per custom agent; identifiers are not
    // de-duplicated.
    std::vector<AgentDefinition> definitions() const;
    // The first definition with exactly this identifier.
    std::optional<AgentDefinition> definition(std::string_view id) const;
    // The agent's entry, or Unknown with no version when it has none.
    AgentStatus status(std::string_view id) const;
    const std::map<std::string, AgentStatus, std::less<>>& statuses() const { return statuses_; }
    // One record per definition, in order: available exactly when Ready, with the status text
    // as detail otherwise.
    std::vector<AmbrelProtocol::AgentInfo> agentInfos() const;

    // Called on the strand after every change of the status map; an assignment that changes
    // nothing calls nobody.
    void addObserver(std::function<void()> observer);

    // Probes every agent one after another with a fresh login-shell environment, then installs
    // the adapters that are missing. Empties the map when this Mac may not run agents.
    // Failures end in an agent's state; nothing is thrown.
    asio::awaitable<void> refresh();
    // Installs the adapter of one adapter agent at its pinned version and probes it again.
    // Does nothing for a native or unknown agent, or when this Mac may not run agents.
    // Installations run one at a time, since they share the adapters folder.
    asio::awaitable<void> installAdapter(std::string agentId);
    // Installs the adapter of an adapter agent that a session is about to launch when it is
    // missing; the failure message of that installation, else none (also when nothing was
    // installed: the launch then says why it cannot start).
    asio::awaitable<std::optional<std::string>> installMissingAdapter(std::string agentId);

    // The status of one agent in an environment; reads no state of the registry.
    static asio::awaitable<AgentStatus> probe(AgentDefinition definition, Environment environment,
                                              AgentCatalogServices services);

private:
    struct InstallQueue;

    void setStatus(const std::string& id, AgentStatus status);
    void setState(const std::string& id, AgentStatus::State state);
    void replaceStatuses(std::map<std::string, AgentStatus, std::less<>> statuses);
    void notifyObservers() const;
    asio::awaitable<void> install(const AgentDefinition& definition, const AgentDefinition::NpmAdapter& adapter);

    Platform::Strand strand_;
    AgentCatalogServices services_;
    CustomAgents customAgents_;
    std::map<std::string, AgentStatus, std::less<>> statuses_;
    std::vector<std::function<void()>> observers_;
    std::unique_ptr<InstallQueue> installQueue_;
};

// The registry's installMissingAdapter run on its strand, from any executor.
asio::awaitable<std::optional<std::string>> installMissingAdapter(std::shared_ptr<AgentRegistry> registry,
                                                                  std::string agentId);

} // namespace Ambrel::Agents
