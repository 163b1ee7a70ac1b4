#pragma once

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Agents/SettingsDiscovery.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Platform/Async.hpp"
#include "Platform/Uptime.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Agents {

// The settings each agent offers (models, modes, options), found out by background probes and
// cached: for 300 seconds after a probe succeeded, for 30 seconds after it failed. A snapshot
// answers at once with what is known and starts the probes that are due. State lives on the
// catalog's strand; each probe task keeps the catalog alive.
class ProviderSettingsCatalog : public std::enable_shared_from_this<ProviderSettingsCatalog> {
public:
    using Settings = std::vector<AmbrelProtocol::SessionSetting>;
    // Finds out one agent's settings, or throws. Runs off the catalog's strand.
    using Probe = std::function<asio::awaitable<Settings>(AgentDefinition)>;

    static constexpr double successLifetime = 300;
    static constexpr double failureLifetime = 30;

    // What a snapshot reports, all of one moment.
    struct Snapshot {
        std::map<std::string, Settings> settings;
        // The agents whose probe runs, in the order of the definitions asked for.
        std::vector<std::string> loading;
        std::map<std::string, std::string> errors;
        bool operator==(const Snapshot&) const = default;
    };

    // `clock` must outlive the catalog and its probes.
    static std::shared_ptr<ProviderSettingsCatalog> make(asio::any_io_executor executor, Probe probe,
        const Platform::UptimeClock& clock = Platform::systemUptimeClock());
    // The catalog of the application: discoverSettings with these options.
    static std::shared_ptr<ProviderSettingsCatalog> standard(asio::any_io_executor executor, DiscoveryOptions options);

    const Platform::Strand& strand() const { return strand_; }

    // Reports the given agents and starts a probe for each that has none running and either
    // no entry, an entry older than its lifetime, a changed definition, or a `refresh` naming
    // it or "*". Runs on the strand and never suspends.
    asio::awaitable<Snapshot> snapshot(std::vector<AgentDefinition> definitions, std::optional<std::string> refresh);

private:
    // The cache record of one agent.
    struct Entry {
        // The definition the latest probe was started for.
        AgentDefinition definition;
        // On the catalog's clock: when that probe started, then when it completed.
        double date = 0;
        std::optional<Settings> settings;
        std::optional<std::string> error;
        // A probe runs; at most one per agent.
        bool probing = false;
    };

    ProviderSettingsCatalog(asio::any_io_executor executor, Probe probe, const Platform::UptimeClock& clock);

    bool isProbeDue(const AgentDefinition& definition, const std::optional<std::string>& refresh) const;
    void startProbe(const AgentDefinition& definition);
    static asio::awaitable<void> runProbe(std::shared_ptr<ProviderSettingsCatalog> self, AgentDefinition definition);
    // Records a finished probe; nothing happens for an agent without an entry.
    void complete(const std::string& agentId, std::optional<Settings> settings, std::optional<std::string> error);

    Platform::Strand strand_;
    Probe probe_;
    const Platform::UptimeClock& clock_;
    // Entries are replaced, never removed.
    std::map<std::string, Entry> entries_;
    Platform::Logger log_{"ProviderSettingsCatalog"};
};

} // namespace Ambrel::Agents
