// The host record a requester sees, and the two requests that read host state.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Agents/ProviderSettingsCatalog.hpp"
#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/Support/HostFacts.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/AppDirectories.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::AgentInfo;
using AmbrelProtocol::HostInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

// Both the execution VM and the desktop are bound, to the same VM.
bool desktopOnExecutionVM(const Host::DevicePolicy& policy)
{
    // The names are compared only once both bindings are known to exist, because reading an empty
    // optional is undefined. Execution on "a" with the desktop on "b" gives false, as does either
    // binding alone.
    return policy.executionVM && policy.desktopVM && policy.executionVM->vmName == policy.desktopVM->vmName;
}

// A Proxy workspace is bound and neither a VM nor a VM desktop.
bool hostInfoWorkspaceOnly(const Host::DevicePolicy& policy)
{
    return policy.executionWorkspace && !policy.executionVM && !policy.desktopVM;
}

// An agent as a forwarded requester may use it: Copilot anywhere, Claude Code only in a Proxy
// workspace, and nothing without an execution environment.
AgentInfo agentAvailability(AgentInfo agent, bool forwarded, const Host::DevicePolicy& policy)
{
    // A requester that is not forwarded gets the agent exactly as given, including an agent
    // already marked unavailable.
    if (!forwarded)
        return agent;
    const bool bound = policy.executionVM || policy.executionWorkspace;
    // With only a VM bound, "copilot" passes and "claude" is refused; with a workspace bound both
    // pass. With nothing bound "copilot" still counts as supported, so `bound` has to be tested as
    // well.
    const bool supported = agent.id == "copilot" || (agent.id == "claude" && policy.executionWorkspace);
    if (supported && bound)
        return agent;
    // Clearing `available` does more than inform the requester: addAgentSettings skips such
    // agents, so no settings are looked up for them. The previous `detail` is replaced by the
    // reason for the refusal.
    agent.available = false;
    agent.detail = bound ? "This provider does not support this execution environment. Proxy workspaces support "
                           "Claude Code and Copilot; VMs support Copilot."
                         : "Enable a Proxy workspace or bind a VM in Proxy settings.";
    return agent;
}

// The project's folder inside a bound execution environment; absent when none is bound or the
// binding refuses the project, which the requester sees as nothing assigned.
template <typename Binding>
std::optional<std::string> projectRootIn(const std::optional<Binding>& binding, const std::string& projectID)
{
    if (!binding)
        return std::nullopt;
    // Only RPCErrorInfo is read as a refusal. Another kind of exception still reaches the caller,
    // so an unexpected failure does not pass for "nothing assigned".
    try {
        return binding->projectRoot(projectID);
    } catch (const AmbrelProtocol::RPCErrorInfo&) {
        return std::nullopt;
    }
}

// Where a project lies for a forwarded requester: inside its bound workspace, else inside its
// bound VM.
std::string forwardedProjectPath(const Host::DevicePolicy& policy, const std::string& projectID)
{
    // The workspace wins when both bindings give a root. A workspace that refuses the project does
    // not end the search: the VM is asked next.
    if (auto root = projectRootIn(policy.executionWorkspace, projectID))
        return std::move(*root);
    if (auto root = projectRootIn(policy.executionVM, projectID))
        return std::move(*root);
    // This sentence goes into the path field shown to the requester, so a forwarded path is not
    // always a usable folder.
    return "No execution environment assigned";
}

// Only the model and the reasoning effort may be chosen through a Client gateway.
std::vector<AmbrelProtocol::SessionSetting> forwardedSettings(std::vector<AmbrelProtocol::SessionSetting> settings)
{
    using Category = AmbrelProtocol::SessionSetting::Category;
    // Built once, on the first call, and shared by later calls. Categories are compared in their
    // wire spelling because that is how a setting carries them.
    static const std::string model = AmbrelProtocol::toWire(Category::Model);
    static const std::string effort = AmbrelProtocol::toWire(Category::Effort);
    std::erase_if(settings, [](const AmbrelProtocol::SessionSetting& setting) {
        // A setting without a category is dropped too, so only what is positively known to be the
        // model or the effort gets through.
        return !setting.category || (*setting.category != model && *setting.category != effort);
    });
    return settings;
}

// An absent `gateway` stands for a requester that is not forwarded. On a Mac in the Proxy role
// such a requester gets no groups. Otherwise a group is listed only if its clientGatewayId equals
// `gateway`: a requester behind "g1" sees the groups of "g1" and none of "g2", and an absent
// gateway never matches a group that carries an id.
std::vector<AmbrelProtocol::GroupInfo> visibleGroups(
    const Host::HostConfig& config, const std::optional<std::string>& gateway, AmbrelProtocol::MacRole role)
{
    std::vector<AmbrelProtocol::GroupInfo> groups;
    if (!gateway && role == AmbrelProtocol::MacRole::Proxy)
        return groups;
    for (const auto& group : config.groups)
        if (group.clientGatewayId == gateway)
            groups.push_back({group.id, group.name, group.projectId});
    return groups;
}

// Newest first, ties in the order given. The order is found first, so that each summary moves
// once instead of at every step of the sort.
std::vector<AmbrelProtocol::SessionSummary> summariesNewestFirst(std::vector<AmbrelProtocol::SessionSummary> summaries)
{
    std::vector<std::size_t> order(summaries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The strict comparison makes equal times count as ties, which the stable sort leaves in
    // place. Times 5, 9, 5 give the order 1, 0, 2.
    std::ranges::stable_sort(order, [&summaries](std::size_t first, std::size_t second) {
        return summaries[first].updatedAt > summaries[second].updatedAt;
    });
    std::vector<AmbrelProtocol::SessionSummary> sorted;
    sorted.reserve(order.size());
    // Moving may start only now, since the comparison above still reads the summaries. Each index
    // occurs once in `order`, so no summary is moved twice.
    for (const std::size_t index : order)
        sorted.push_back(std::move(summaries[index]));
    return sorted;
}

} // namespace

asio::awaitable<HostInfo> HostController::hostInfo(std::string requester, std::optional<std::string> refreshAgentCatalog)
{
    return hostInfoUnder(services_.config->get(), std::move(requester), std::move(refreshAgentCatalog));
}

asio::awaitable<HostInfo> HostController::hostInfoUnder(std::shared_ptr<const Host::HostConfig> config,
    std::string requester, std::optional<std::string> refreshAgentCatalog)
{
    const Host::DevicePolicy policy = config->policy(requester);
    const auto parts = AmbrelProtocol::ProxyPrincipal::split(requester);
    const bool forwarded = parts.has_value();

    HostInfo info;
    info.projects = co_await visibleProjects(config, requester, policy);
    info.capabilities = capabilities(policy, forwarded);
    for (auto& agent : services_.agents->get())
        info.agents.push_back(agentAvailability(std::move(agent), forwarded, policy));
    co_await addAgentSettings(info, forwarded, std::move(refreshAgentCatalog));

    info.deviceName = Support::hostDeviceName();
    info.model = Support::hostModelName();
    info.osVersion = Support::hostOSVersion();
    info.appVersion = Support::appVersionString();
    info.groups = visibleGroups(*config, parts ? std::optional(parts->gateway) : std::nullopt, mode_.role());
    if (forwarded) {
        info.executionVMBound = policy.executionVM.has_value();
        info.executionWorkspaceBound = policy.executionWorkspace.has_value();
        if (policy.executionWorkspace)
            info.executionWorkspaceRevision = policy.executionWorkspace->revision;
    }
    info.projectExclusionsSupported = true;
    info.manualProjectSyncSupported = true;
    info.bidirectionalProjectSyncSupported = true;
    info.gitLargeFilesByReferenceSupported = true;
    co_return info;
}

// Passes each project through three gates, namely the principal, the sync store and the policy,
// and describes only those that clear them all. The configuration is held by shared pointer so
// that it stays alive while the coroutine waits for a git branch.
asio::awaitable<std::vector<AmbrelProtocol::ProjectInfo>> HostController::visibleProjects(
    std::shared_ptr<const Host::HostConfig> config, std::string requester, Host::DevicePolicy policy)
{
    const bool forwarded = AmbrelProtocol::ProxyPrincipal::split(requester).has_value();
    std::vector<AmbrelProtocol::ProjectInfo> projects;
    for (const auto& project : config->workspaceAndConfiguredProjects()) {
        if (!AmbrelProtocol::ProxyPrincipal::permitsProject(project.clientGatewayId, project.id, requester))
            continue;
        // Only projects that belong to a gateway are put to the sync store; one without a gateway
        // goes straight on to the policy.
        if (project.clientGatewayId && !services_.projectSync->showsProject(project.name, project.url()))
            continue;
        const AccessLevel access = policy.access(project.id);
        if (access == AccessLevel::Hidden)
            continue;
        AmbrelProtocol::ProjectInfo info{project.id, project.name, "", access, std::nullopt, project.defaultAgentId};
        // A forwarded requester is told the path inside its execution environment, and gets
        // neither this host's own path nor a git branch.
        if (forwarded) {
            info.path = forwardedProjectPath(policy, project.id);
        } else {
            info.path = Platform::AppDirectories::homeRelativePath(project.path);
            info.gitBranch = co_await Store::currentGitBranch(project.url());
        }
        projects.push_back(std::move(info));
    }
    co_return projects;
}

AmbrelProtocol::HostCapabilities HostController::capabilities(const Host::DevicePolicy& policy, bool forwarded) const
{
    // A forwarded requester reaches a screen in just two cases: its desktop is the VM it executes
    // in, or it has a workspace and no VM at all. A workspace together with a desktop VM meets
    // neither test, so screen and control are both refused.
    const bool hostScreenReachable = !forwarded || desktopOnExecutionVM(policy) || hostInfoWorkspaceOnly(policy);
    AmbrelProtocol::HostCapabilities capabilities;
    // With a desktop VM bound, this host's own capture permission is not consulted, as the screen
    // shown is the VM's. Control below treats the input permissions the same way.
    capabilities.screen = policy.allowScreen && hostScreenReachable
        && (policy.desktopVM || services_.screen->hasScreenCapturePermission());
    capabilities.control = policy.allowControl && hostScreenReachable
        && (policy.desktopVM || services_.input->hasInputPermissions());
    // Narrower than the screen: a forwarded requester that executes in a VM gets no tunnels, even
    // with allowTunnels set and its desktop on that same VM.
    capabilities.tunnels = policy.allowTunnels && (!forwarded || hostInfoWorkspaceOnly(policy));
    capabilities.files = policy.allowFiles;
    return capabilities;
}

asio::awaitable<void> HostController::addAgentSettings(HostInfo& info, bool forwarded, std::optional<std::string> refresh)
{
    std::vector<Agents::AgentDefinition> definitions;
    for (const auto& agent : info.agents)
        if (agent.available)
            if (auto definition = services_.sessions->agentDefinition(agent.id))
                definitions.push_back(std::move(*definition));
    auto& catalog = *services_.providerCatalog;
    // The snapshot is only prepared here and runs on the catalog's own strand in the next step, so
    // the definitions are moved in rather than referred to.
    auto snapshotWork = catalog.snapshot(std::move(definitions), std::move(refresh));
    auto snapshot = co_await Platform::onStrand(catalog.strand(), std::move(snapshotWork));
    // Filtering happens on this call's snapshot, after the catalog has answered. Loading marks and
    // errors are passed on unfiltered.
    if (forwarded)
        for (auto& [agentID, settings] : snapshot.settings)
            settings = forwardedSettings(std::move(settings));
    info.agentSettings = std::move(snapshot.settings);
    info.loadingAgentSettings = std::move(snapshot.loading);
    info.agentSettingsErrors = std::move(snapshot.errors);
}

asio::awaitable<RPCResponse> HostController::hostInfoRequest(RequestContext context)
{
    std::optional<std::string> refresh;
    if (const auto value = context.request.params["refreshAgentCatalog"])
        refresh = value->stringValue();
    auto work = hostInfoUnder(context.config, context.requester.id, std::move(refresh));
    const HostInfo info = co_await std::move(work);
    co_return writtenSuccess(context.request.id, info);
}

asio::awaitable<RPCResponse> HostController::sessionsList(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::SessionsList>(context.request.params);
    auto& sessions = *services_.sessions;
    auto listing = sessions.gatewaySessions(context.requester.id);
    const auto found = co_await Platform::onStrand(sessions.strand(), std::move(listing));
    // The pointer does not own its session; `found` does, and therefore must outlive `listed`. The
    // access level is settled here, before any session is read, and handed to summary() later.
    struct Listed {
        const Sessions::AgentSession* session;
        AccessLevel access;
    };
    std::vector<Listed> listed;
    listed.reserve(found.size());
    for (const auto& [session, projectID] : found) {
        if (params.projectId && *params.projectId != projectID)
            continue;
        const AccessLevel access = context.policy.access(projectID);
        if (access != AccessLevel::Hidden)
            listed.push_back({session.get(), access});
    }
    // Each session is read on its own strand, all at once; `found` keeps them alive meanwhile.
    std::vector<AmbrelProtocol::SessionSummary> summaries(listed.size());
    // Each index writes only its own slot of a vector already at full size, so parallel reads
    // neither collide nor cause a reallocation. Both lambdas refer to locals of this coroutine, so
    // the work has to be awaited before those go.
    auto read = Platform::onEachStrand(
        listed.size(), [&listed](std::size_t index) -> const Platform::Strand& { return listed[index].session->strand(); },
        [&listed, &summaries](std::size_t index) {
            summaries[index] = listed[index].session->summary(listed[index].access);
        });
    co_await std::move(read);
    AmbrelProtocol::SessionsListResult result;
    result.sessions = summariesNewestFirst(std::move(summaries));
    co_return writtenSuccess(context.request.id, result);
}

} // namespace Ambrel::Dispatch
