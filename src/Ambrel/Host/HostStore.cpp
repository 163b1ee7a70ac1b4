/*
 * Keeps the host configuration in memory as one immutable value, loads it from a JSON file at
 * construction and saves it after each change. The named setters, as well as the import and
 * project calls, go through update(), which edits a copy, writes it, swaps it in through
 * setConfig() and then tells observers and onChange. Readers on other threads use the snapshot,
 * which is replaced before the first observer runs. No lock is taken here, so changes must come
 * one at a time.
 */
#include "Ambrel/Host/HostStore.hpp"

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/SyncedProjectFolder.hpp"
#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/StateFileAside.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <system_error>

namespace Ambrel::Host {

namespace {

// Counted in characters after trimming, so exactly 120 pass and 121 are refused.
constexpr std::size_t maxSyncedProjectNameCharacters = 120;

// The Client may have its projects imported: a Proxy workspace and no VM, files allowed, at
// least "interact" on the Workspace, and a project id that is a UUID.
bool mayImportProjects(const DevicePolicy& policy, const std::string& projectID)
{
    // The check for executionWorkspace also guards importSyncedProject(), which dereferences it
    // without asking again. The level comparison relies on AccessLevel's enumerators being ordered
    // from less to more.
    return policy.executionWorkspace && !policy.executionVM && policy.allowFiles
        && policy.access("workspace") >= AmbrelProtocol::AccessLevel::Interact && Foundation::isUUIDText(projectID);
}

// The name trimmed of white space and line breaks. Throws RPCErrorInfo (invalid) for one that
// is then empty, longer than 120 characters or holds NUL.
std::string validSyncedProjectName(const std::string& name)
{
    const std::string trimmed(Foundation::UnicodeText::trimmed(name, Foundation::UnicodeText::Spaces::White));
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos
        || Foundation::UnicodeText::characterCount(trimmed) > maxSyncedProjectNameCharacters)
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Invalid, "Invalid synced project name.");
    return trimmed;
}

} // namespace

// load() reads file_ and may clear mayWrite_, so both have to be initialized before config_. The
// snapshot starts out sharing the very value config_ points to.
HostStore::HostStore(std::filesystem::path file)
    : file_(std::move(file))
    , config_(std::make_shared<const HostConfig>(load()))
    , snapshot_(std::make_shared<Snapshot>(config_))
{
}

std::filesystem::path HostStore::standardFile()
{
    return Support::appDataRoot() / "host.json";
}

// Falls back to the defaults whenever there is no usable content. A file that isn't there is the
// normal first start and sets nothing aside; one that can't be read or decoded goes through
// setAside() first, so that the defaults don't overwrite it.
HostConfig HostStore::load()
{
    const std::string name = file_.filename().string();
    try {
        const auto text = Platform::readExistingFile(file_);
        if (!text)
            return {};
        try {
            return Support::sharedJSONDecode<HostConfig>(*text);
        } catch (const std::exception& error) {
            setAside("Failed to decode " + name + ": " + error.what());
        }
    } catch (const std::system_error& error) {
        setAside("Failed to read " + name + ": " + error.what());
    }
    return {};
}

// Keeps the file the user may still want out of the way of the next write.
void HostStore::setAside(const std::string& problem)
{
    if (!Platform::setFileAside(file_, problem, Support::appLogger()))
        mayWrite_ = false; // Changes are then kept in memory only.
}

// Replaces the value in memory without saving it or calling onChange; update() does both around
// this call. An equal value returns early, so observers hear of real changes only.
void HostStore::setConfig(HostConfig config)
{
    if (config == *config_)
        return;
    config_ = std::make_shared<const HostConfig>(std::move(config));
    snapshot_->set(config_);
    notifyObservers();
}

void HostStore::addObserver(std::function<void()> observer)
{
    observers_.push_back(std::move(observer));
}

void HostStore::notifyObservers() const
{
    // An observer must not add another one from here, since growing the vector would invalidate
    // this loop.
    for (const auto& observer : observers_)
        observer();
}

// If the mutation or the save throws, the working copy is dropped and nobody is notified. A
// mutation that changes nothing costs no write. Mutations must not call update() themselves: the
// inner change would be lost when the outer copy, taken earlier, replaces it.
void HostStore::update(const std::function<void(HostConfig&)>& mutation)
{
    HostConfig working = *config_;
    mutation(working);
    if (working == *config_)
        return;
    // Saved first: a change that cannot be kept is refused and leaves memory as it was.
    if (mayWrite_)
        Support::writeJSONOrRefuse(working, file_);
    setConfig(std::move(working));
    if (onChange)
        onChange();
}

void HostStore::markPermissionsRequested()
{
    update([](HostConfig& config) { config.permissionsRequested = true; });
}

void HostStore::setPolicy(const DevicePolicy& policy, const std::string& deviceID)
{
    update([&](HostConfig& config) { config.policies[deviceID] = policy; });
}

void HostStore::removePolicy(const std::string& deviceID)
{
    update([&](HostConfig& config) { config.policies.erase(deviceID); });
}

void HostStore::setAccess(const std::string& deviceID, const std::optional<std::string>& projectID,
                          AmbrelProtocol::AccessLevel level)
{
    update([&](HostConfig& config) {
        // Starts from the policy in effect, which may be the gateway's or a default, and stores
        // the result as the device's own. A direct device with nothing stored thus gets the open
        // policy plus this one change, and a forwarded device no longer follows later edits of its
        // gateway's policy.
        DevicePolicy policy = config.policy(deviceID);
        if (projectID)
            policy.projectAccess[*projectID] = level;
        else
            policy.defaultAccess = level;
        config.policies[deviceID] = std::move(policy);
    });
}

// Merges only: a device missing from the pairings, or paired without a user id, keeps the user
// recorded earlier.
void HostStore::syncClientSessionUsers(const std::vector<AmbrelClient::Pairing>& pairings)
{
    update([&](HostConfig& config) {
        for (auto& [deviceID, user] : clientSessionUsers(pairings))
            config.clientSessionUsers[deviceID] = std::move(user);
    });
}

std::map<std::string, ClientSessionUser> HostStore::clientSessionUsers(const std::vector<AmbrelClient::Pairing>& pairings)
{
    std::map<std::string, ClientSessionUser> users;
    for (const auto& pairing : pairings) {
        if (!pairing.clientUserId || pairing.clientUserId->empty())
            continue;
        const auto& userID = *pairing.clientUserId;
        const std::string_view display = pairing.clientDisplayName
            ? Foundation::UnicodeText::trimmed(*pairing.clientDisplayName, Foundation::UnicodeText::Spaces::White)
            : std::string_view();
        // A missing or blank display name is replaced from the id: "abcdef123456" becomes "User
        // abcdef12". If two pairings name the same device, the later one wins.
        std::string name = display.empty() ? "User " + Foundation::UnicodeText::prefixCharacters(userID, 8) : std::string(display);
        users[pairing.iosDeviceId] = ClientSessionUser{userID, std::move(name)};
    }
    return users;
}

void HostStore::setGroup(const std::optional<std::string>& groupID, const std::string& sessionID)
{
    update([&](HostConfig& config) {
        if (groupID)
            config.sessionGroups[sessionID] = *groupID;
        else
            config.sessionGroups.erase(sessionID);
    });
}

void HostStore::addGroup(SessionGroup group)
{
    update([&](HostConfig& config) { config.groups.push_back(group); });
}

SessionGroup HostStore::createGroup(std::string name, std::optional<std::string> projectID,
                                    std::optional<std::string> clientGatewayID)
{
    SessionGroup group{Foundation::newUUIDText(), std::move(name), std::move(projectID), std::move(clientGatewayID),
                       std::nullopt};
    addGroup(group);
    return group;
}

// An unknown id leaves the configuration equal, so nothing is saved or announced. The mutation
// should leave the id alone, because sessionGroups refers to groups by it.
void HostStore::updateGroup(const std::string& groupID, const std::function<void(SessionGroup&)>& mutation)
{
    update([&](HostConfig& config) {
        const auto group = std::ranges::find(config.groups, groupID, &SessionGroup::id);
        if (group != config.groups.end())
            mutation(*group);
    });
}

// The group and its session entries go in one update, so no saved state has a session pointing at
// the removed group.
void HostStore::removeGroup(const std::string& groupID)
{
    update([&](HostConfig& config) {
        std::erase_if(config.groups, [&](const SessionGroup& group) { return group.id == groupID; });
        std::erase_if(config.sessionGroups, [&](const auto& entry) { return entry.second == groupID; });
    });
}

void HostStore::removeProject(const std::string& projectID)
{
    update([&](HostConfig& config) {
        std::erase_if(config.projects, [&](const Project& project) { return project.id == projectID; });
        // A level left behind would apply again if a project with the same id were added later.
        for (auto& [device, policy] : config.policies)
            policy.projectAccess.erase(projectID);
    });
}

void HostStore::setAgentEnabled(const std::string& agentID, bool enabled)
{
    update([&](HostConfig& config) {
        // Erasing first prevents duplicates, but enabling an agent again moves it to the end:
        // enabling "a" in [a, b] gives [b, a].
        std::erase(config.enabledAgents, agentID);
        if (enabled)
            config.enabledAgents.push_back(agentID);
    });
}

void HostStore::setUpstreamProxy(const std::string& proxyID, const std::optional<std::string>& trustedKey)
{
    update([&](HostConfig& config) {
        config.upstreamProxyID = proxyID;
        // Without a new key, one already stored for this Proxy stays.
        if (trustedKey)
            config.trustedProxyKeys[proxyID] = *trustedKey;
    });
}

void HostStore::trustProxyKey(const std::string& proxyID, const std::string& agreementKey)
{
    update([&](HostConfig& config) { config.trustedProxyKeys[proxyID] = agreementKey; });
}

void HostStore::setManagedRemoteDisplay(bool value)
{
    update([&](HostConfig& config) { config.managedRemoteDisplay = value; });
}

void HostStore::setShowClaudePlanUsage(bool value)
{
    update([&](HostConfig& config) { config.showClaudePlanUsage = value; });
}

void HostStore::setKeepAwakeWhileRunning(bool value)
{
    update([&](HostConfig& config) { config.keepAwakeWhileRunning = value; });
}

std::string HostStore::importSyncedProject(
    const std::string& clientID, const std::string& projectID, const std::string& name)
{
    const DevicePolicy policy = config_->policy(clientID);
    if (!mayImportProjects(policy, projectID))
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Forbidden,
            "Enable a Proxy workspace, file access and Workspace interaction permission for this Client before "
            "importing projects.");
    const std::string shownName = validSyncedProjectName(name);
    const std::string id = syncedProjectID(clientID, projectID);
    const std::string folder = policy.executionWorkspace->projectRoot(id);
    // Made before the project is registered, so a failure here leaves no entry without a folder.
    // If the save is refused afterwards, the folder remains.
    createSyncedProjectFolder(folder);
    update([&](HostConfig& config) {
        config.registerSyncedProject(id, shownName, folder, clientID, policy, Foundation::Date::now());
    });
    return id;
}

// Returns the existing local project for the folder or adds one. Standardized paths are compared,
// so "/work/x/../app/" finds a project stored as "/work/app".
Project HostStore::ensureProject(const std::filesystem::path& folder)
{
    const std::string path = standardizedPath(folder);
    for (const auto& project : config_->localProjects())
        if (project.path == path)
            return project;
    std::string passed = folder.string();
    // filename() is empty after a trailing slash, so "/work/app/" is cut to "/work/app" to give
    // the name "app". The size check keeps "/" itself.
    while (passed.size() > 1 && passed.back() == '/')
        passed.pop_back();
    Project project{Foundation::newUUIDText(), std::filesystem::path(passed).filename().string(), path,
                    std::nullopt, Foundation::Date::now(), std::nullopt};
    update([&](HostConfig& config) { config.appendProject(project); });
    return project;
}

void HostStore::refreshWorkspaceGuide(const asio::any_io_executor& background, const ExecutionMode& mode) const
{
    if (!mode.localExecutionAllowed())
        return;
    // The folder is worked out here and captured by value, so the background job never touches the
    // store. Host:: selects the free function, as the plain name would find this method.
    asio::post(background, [folder = config_->workspaceURL()] { Host::refreshWorkspaceGuide(folder); });
}

} // namespace Ambrel::Host
