#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelClient {
class APIClient;
}

namespace Ambrel::Sync {

// This computer and its road to the Proxy as the project synchronizer reads them. Every member
// is called on the main strand.
class ProjectSyncContext {
public:
    virtual ~ProjectSyncContext();

    // This process's role and Client execution mode, and the configured upstream Proxy.
    virtual Host::ExecutionMode executionMode() const = 0;
    virtual std::shared_ptr<const Host::HostConfig> hostConfig() const = 0;
    // The pairings last fetched from the service and this device's identifier once known.
    virtual std::vector<AmbrelClient::Pairing> pairings() const = 0;
    virtual std::optional<std::string> localDeviceId() const = 0;
    // The service client and the road to the Proxy; no gateway while not connected.
    virtual std::shared_ptr<AmbrelClient::APIClient> api() const = 0;
    virtual std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const = 0;
    // The host record the Proxy last reported; none while unknown.
    virtual std::optional<AmbrelProtocol::HostInfo> remoteHost() const = 0;
    // Asks the Proxy for its host record again and stores it. Never throws.
    virtual asio::awaitable<void> refreshProxyStatus(bool refreshAgentCatalog) = 0;
};

// The remote-task workflow as the synchronizer tells it of its work. Every member is called on
// the main strand.
class SyncedRemoteTasks {
public:
    virtual ~SyncedRemoteTasks();

    // True while a remote task is prepared, a synchronization runs or remote work is pulled back.
    virtual bool isRemoteSyncBusy() const = 0;
    // Plans the pull-back of remote sessions still pending in their bindings; returns at once
    // and never fails.
    virtual void scheduleRemoteAutoSync() = 0;

    // Whether the latest summary of the remote session shows it running or waiting: its work
    // on the Proxy is not over, so a sync does not clear its pending mark.
    virtual bool isRemoteSessionActive(const std::string& sessionID) const = 0;
    // After a two-way sync brought a remote session's work here: forgets its failed pull-back
    // and its error, and shows `statusText` as its remote task status.
    virtual void settleRemoteSession(const std::string& sessionID, const std::string& statusText) = 0;
};

// What the project synchronizer reads of the application and tells it, by area. Each part
// outlives the operation it is given to; the value is two references, passed by value.
struct ProjectSyncModel {
    // One object that plays both parts, as a test's stand-in does.
    template <typename Whole>
        requires std::derived_from<Whole, ProjectSyncContext> && std::derived_from<Whole, SyncedRemoteTasks>
    ProjectSyncModel(Whole& whole)
        : context(whole)
        , tasks(whole)
    {
    }
    ProjectSyncModel(ProjectSyncContext& context, SyncedRemoteTasks& tasks)
        : context(context)
        , tasks(tasks)
    {
    }

    ProjectSyncContext& context;
    SyncedRemoteTasks& tasks;
};

} // namespace Ambrel::Sync
