#pragma once

#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Host/HostConfigSnapshot.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "Platform/Async.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelClient {
struct Pairing;
}

namespace Ambrel::Host {

class ExecutionMode;

// The one owner of the host configuration, in memory and in host.json. Lives on the main
// strand: every member is called there. Every lasting change goes through `update`, which
// rewrites the file, then replaces the snapshot, tells the observers and calls `onChange`, only
// when the configuration really changed. A change that cannot be written throws
// Platform::UserFacingError and changes nothing. Readers on other threads hold the snapshot.
class HostStore {
public:
    using Snapshot = HostConfigSnapshot;

    // Loads `file` (production: host.json in the data root). A missing file gives the defaults;
    // one that does not read or decode is set aside as "<name>.corrupt-<UTC time>" first.
    explicit HostStore(std::filesystem::path file);
    // host.json in the application's data root.
    static std::filesystem::path standardFile();
    HostStore(const HostStore&) = delete;
    HostStore& operator=(const HostStore&) = delete;

    // The value of the snapshot, which stays whole for as long as the caller holds it.
    std::shared_ptr<const HostConfig> config() const { return config_; }
    // Called after every assignment that changes the configuration.
    void addObserver(std::function<void()> observer);
    const std::shared_ptr<Snapshot>& snapshot() const { return snapshot_; }

    // Called after every persisted change.
    std::function<void()> onChange;

    void update(const std::function<void(HostConfig&)>& mutation);

    void markPermissionsRequested();
    void setPolicy(const DevicePolicy& policy, const std::string& deviceID);
    void removePolicy(const std::string& deviceID);
    // Sets one project's level, or the default level without a project, starting from the
    // policy that applies to the device now.
    void setAccess(const std::string& deviceID, const std::optional<std::string>& projectID,
                   AmbrelProtocol::AccessLevel level);
    // Adds or replaces the account user of every paired device; none is removed.
    void syncClientSessionUsers(const std::vector<AmbrelClient::Pairing>& pairings);
    // The account user of each paired device that names one, by device identifier: the
    // display name trimmed, else "User " and the first 8 characters of the user id; a later
    // pairing of the same device wins.
    static std::map<std::string, ClientSessionUser> clientSessionUsers(
        const std::vector<AmbrelClient::Pairing>& pairings);
    void setGroup(const std::optional<std::string>& groupID, const std::string& sessionID);
    void addGroup(SessionGroup group);
    SessionGroup createGroup(std::string name, std::optional<std::string> projectID,
                             std::optional<std::string> clientGatewayID);
    // Changes the first group with the identifier.
    void updateGroup(const std::string& groupID, const std::function<void(SessionGroup&)>& mutation);
    // Removes every group with the identifier and the sessions' memberships of it.
    void removeGroup(const std::string& groupID);
    // Removes every project with the identifier and its entry in every policy.
    void removeProject(const std::string& projectID);
    // Enabling moves the agent to the end of the list; disabling removes every occurrence.
    void setAgentEnabled(const std::string& agentID, bool enabled);
    // Makes `proxyID` the upstream Proxy and, when one is given, trusts its agreement key, in
    // one change.
    void setUpstreamProxy(const std::string& proxyID, const std::optional<std::string>& trustedKey);
    void trustProxyKey(const std::string& proxyID, const std::string& agreementKey);
    void setManagedRemoteDisplay(bool value);
    void setShowClaudePlanUsage(bool value);
    void setKeepAwakeWhileRunning(bool value);
    // Imports a Client's project into a folder of its Proxy workspace and grants the Client
    // "interact" on it; returns the synced project id. Importing again changes nothing but the
    // access. Throws RPCErrorInfo: forbidden unless the client's policy binds a Proxy workspace
    // and no VM, allows files and grants at least "interact" on the Workspace, and `projectID`
    // is a UUID; invalid for a name that is empty once trimmed, longer than 120 characters or
    // holding NUL, for a binding that refuses the folder, or for a link in the folder's path;
    // std::system_error when the folder cannot be made.
    std::string importSyncedProject(const std::string& clientID, const std::string& projectID, const std::string& name);
    // The local project of the folder, added when there is none.
    Project ensureProject(const std::filesystem::path& folder);

    // Once at start: refreshes the default workspace's guide on `background` when this
    // computer runs agents itself. Does not wait for it.
    void refreshWorkspaceGuide(const asio::any_io_executor& background, const ExecutionMode& mode) const;

protected:
    // Shows a value without keeping it: the file does not change and `onChange` is not called.
    // When the value differs, the snapshot takes it before the observers run.
    void setConfig(HostConfig config);

private:
    HostConfig load();
    void setAside(const std::string& problem);
    void notifyObservers() const;

    std::filesystem::path file_;
    // False when an unreadable file could not be set aside: it is then never replaced. Set by
    // `load`, so declared before the configuration.
    bool mayWrite_ = true;
    // The snapshot's value as this strand sees it.
    std::shared_ptr<const HostConfig> config_;
    std::shared_ptr<Snapshot> snapshot_;
    std::vector<std::function<void()>> observers_;
};

} // namespace Ambrel::Host
