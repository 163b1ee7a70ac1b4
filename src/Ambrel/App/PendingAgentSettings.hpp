#pragma once

#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "Platform/Async.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace Ambrel::App {

// What loading pending agent settings reads and writes of the application model, which owns
// these fields and tells its observers of their changes. Used on the main strand only.
class PendingAgentSettingsModel {
public:
    virtual ~PendingAgentSettingsModel() = default;

    // The agents whose load runs.
    virtual const std::set<std::string>& loadingPendingAgentSettings() const = 0;
    virtual void setLoadingPendingAgentSettings(std::set<std::string> loading) = 0;
    // The last failure text of each agent's load.
    virtual const std::map<std::string, std::string>& pendingAgentSettingsErrors() const = 0;
    virtual void setPendingAgentSettingsErrors(std::map<std::string, std::string> errors) = 0;
    // This computer's host record as its own window sees it, and the Proxy's; each setter
    // tells observers only of a record that differs from the one held.
    virtual void setLocalProviderInfo(AmbrelProtocol::HostInfo info) = 0;
    virtual void setRemoteHost(AmbrelProtocol::HostInfo info) = 0;
};

// Loads an agent's models, modes and options for the session about to start: from this
// computer's host controller where it runs agents itself, else from the Proxy through the
// gateway, polling while the host still discovers them. One load per agent at a time. Lives on
// the main strand with its model.
class PendingAgentSettings {
public:
    struct Sources {
        // The host controller's record for a requester, with the agent-catalog refresh
        // selector; never fails.
        std::function<asio::awaitable<AmbrelProtocol::HostInfo>(std::string requester, std::optional<std::string> refresh)>
            hostInfo;
        // The road to the Proxy; null while not connected.
        std::function<std::shared_ptr<AmbrelClient::ProxyGateway>()> gateway;
        // The pairing with the upstream Proxy, active or not; absent when there is none.
        std::function<std::optional<AmbrelClient::Pairing>()> upstreamProxyPairing;
        std::function<bool()> clientUsesProxy;
        std::function<bool()> localExecutionAllowed;
        // The clock of the poll's waits; monotonic.
        std::shared_ptr<Platform::WaitClock> waitClock = Platform::bootWaitClock();
    };

    static constexpr int maxAttempts = 32;
    static constexpr std::chrono::seconds pollInterval{1};
    static constexpr std::chrono::seconds proxyTimeout{12};

    PendingAgentSettings(PendingAgentSettingsModel& model, Sources sources);

    // Loads the settings of `agent`, asking the host to discover them again first when
    // `refresh` is set. Does nothing for an empty id or while a load of the agent runs. The
    // outcome shows only in the model: the answer stored, or a failure text for the agent; a
    // cancelled load records nothing. Never fails.
    asio::awaitable<void> load(std::string agent, bool refresh);

private:
    // Throws the load's failure; returns once the settings are in or the load ends silently.
    asio::awaitable<void> poll(const std::string& agent, bool refresh, const asio::cancellation_state& cancellation);
    // One answer stored in the model; absent when the load ends without an error.
    asio::awaitable<std::optional<AmbrelProtocol::HostInfo>> fetch(
        const std::string& agent, bool askRefresh, const std::optional<std::string>& notedPairing);
    asio::awaitable<std::optional<AmbrelProtocol::HostInfo>> fetchFromProxy(
        const std::string& agent, bool askRefresh, const std::optional<std::string>& notedPairing);
    std::optional<std::string> upstreamPairingID() const;
    void recordFailure(const std::string& agent, std::string text);
    void endLoad(const std::string& agent);

    PendingAgentSettingsModel& model_;
    Sources sources_;
};

} // namespace Ambrel::App
