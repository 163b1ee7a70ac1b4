// The web features a device drives: development-server and static previews, the port list and
// TCP tunnels. A forwarded requester's folders and ports are confined to its Proxy workspace.
#include "Ambrel/Dispatch/HostController.hpp"

#include "Ambrel/Dispatch/ServiceAvailability.hpp"
#include "Ambrel/Dispatch/WrittenSuccess.hpp"
#include "Ambrel/Host/AccessChecks.hpp"
#include "Ambrel/Host/RequestSwitches.hpp"
#include "Ambrel/Support/ListeningPorts.hpp"
#include "Ambrel/Support/ProjectFiles.hpp"
#include "Ambrel/Tunnels/PreviewRunner.hpp"
#include "Ambrel/Tunnels/StaticSiteServer.hpp"
#include "Ambrel/Tunnels/TunnelService.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

using WebCode = RPCErrorInfo::Code;

RPCErrorInfo webPreviewUnavailable()
{
    return {WebCode::Unavailable, "Web preview is not available in this execution environment."};
}

// One static server serves the whole folder, hidden files included, so a static preview needs
// what listing files needs as well as web preview.
void requireStaticFiles(const Host::DevicePolicy& policy)
{
    Host::requireSwitches(Host::SwitchGate::Host, RPCMethod::FilesList, policy);
}

// Walks the page one slash-separated component at a time and reports the first that starts with a
// dot. For "docs/.git/a.html" the components start at 0, 5 and 10, and the dot at 5 ends the
// search. The parts "." and ".." count as hidden too.
bool hasHiddenComponent(const std::string& page)
{
    std::size_t start = 0;
    while (start <= page.size()) {
        // Capping at the size makes the last component end like the others; start then becomes
        // size + 1 and the loop stops.
        const std::size_t end = std::min(page.find('/', start), page.size());
        // The end > start test skips empty components, as in "a//b.html", and keeps page[start]
        // inside the string after a trailing slash.
        if (end > start && page[start] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

// Refuses a page that is not an existing .html or .htm file of `folder`, or that lies behind a
// hidden name.
void requireStaticPage(const std::filesystem::path& folder, const std::string& page)
{
    const std::filesystem::path file = Support::resolveProjectPath(page, folder);
    std::error_code error;
    // With the error_code overload a missing or unreadable file yields false instead of a
    // filesystem exception, so the requester gets the Invalid answer below.
    if (hasHiddenComponent(page) || !std::filesystem::is_regular_file(file, error)
        || !AmbrelProtocol::isHTMLPagePath(file.filename().string()))
        throw RPCErrorInfo(WebCode::Invalid, "Choose an HTML page inside this project.");
}

// Where a project's pages lie for the requester: in its bound workspace, else in the project.
std::filesystem::path webProjectFolder(const Host::DevicePolicy& policy, const Host::Project& project)
{
    // The choice depends on the bound workspace, not on whether the request was forwarded. The
    // start, the stop and the site list must agree on this folder, because static servers are
    // looked up by it.
    if (policy.executionWorkspace)
        return policy.executionWorkspace->projectRoot(project.id);
    return project.url();
}

// A port listed twice counts once: 3000, 3000, 8080 gives {3000, 8080}. Callers only ask whether a
// port is in the set.
std::set<std::int64_t> portNumbers(const std::vector<AmbrelProtocol::PortInfo>& ports)
{
    std::set<std::int64_t> numbers;
    for (const auto& port : ports)
        numbers.insert(port.port);
    return numbers;
}

} // namespace

// Returns nothing for a request that came without a gateway, which the callers take as no
// confinement. For a forwarded one it checks the workspace binding and returns its folder, or
// throws. Some callers drop the result and call it for the checks alone.
std::optional<std::filesystem::path> HostController::webWorkspaceFolder(const RequestContext& context)
{
    const auto& gateway = context.gateway;
    const auto& policy = context.policy;
    if (!gateway)
        return std::nullopt;
    // A forwarded request needs a bound workspace and no VM. This must come before the binding is
    // dereferenced below.
    if (policy.executionVM || !policy.executionWorkspace)
        throw webPreviewUnavailable();
    const auto& config = *context.config;
    const auto& binding = *policy.executionWorkspace;
    static_cast<void>(binding.projectRoot("workspace"));
    // Collects the bindings of the other devices, so that authorize gets the request's binding
    // together with the one stored for the gateway and everyone else's. With workspaces on devices
    // A and B and a request through A, others holds only B's.
    std::vector<AmbrelProtocol::ExecutionWorkspaceBinding> others;
    for (const auto& [device, stored] : config.policies)
        if (device != *gateway && stored.executionWorkspace)
            others.push_back(*stored.executionWorkspace);
    binding.authorize(config.policy(*gateway).executionWorkspace, others);
    return std::filesystem::path(binding.workspacePath);
}

// Reads the configuration as it is now, while context.policy stays as the request arrived with it.
// Handlers call this after a co_await, since the policy may have changed during the wait.
Host::DevicePolicy HostController::currentPolicy(const std::string& requester) const
{
    return services_.config->get()->policy(requester);
}

asio::awaitable<RPCResponse> HostController::previewStart(RequestContext context)
{
    auto params = AmbrelProtocol::decodeParams<RPCMethod::PreviewStart>(context.request.params);
    context.requireSwitches();
    // A static page is only read, so View is enough; any other preview goes to the runner or, when
    // forwarded, to the static server, and needs Interact in both cases.
    const AccessLevel level = params.isStaticOnly() ? AccessLevel::View : AccessLevel::Interact;
    Host::Project project = Host::requireProjectAccess(
        *context.config, params.projectId, level, context.requester.id, context.policy);
    params.validatePath();
    // A forwarded request never reaches the runner, even if it did not ask for a static page. The
    // context, params and project are moved away here, so nothing after this branch may rely on
    // them if it was taken.
    if (context.gateway || params.isStaticOnly()) {
        auto preview = staticPreview(std::move(context), std::move(params), std::move(project));
        co_return co_await std::move(preview);
    }
    auto& runner = givenService(services_.previews);
    auto start = runner.start(project.id, project.url(), params.path);
    const AmbrelProtocol::PreviewInfo info = co_await Platform::onStrand(runner.strand(), std::move(start));
    co_return writtenSuccess(context.request.id, info);
}

// Every check on switches, workspace and page comes before the first server call, so a request
// refused by them starts nothing. The policy is compared once more after the server is up.
asio::awaitable<RPCResponse> HostController::staticPreview(
    RequestContext context, AmbrelProtocol::PreviewStartParams params, Host::Project project)
{
    requireStaticFiles(context.policy);
    auto& sites = givenService(services_.staticSites);
    const std::filesystem::path folder = webProjectFolder(context.policy, project);
    static_cast<void>(webWorkspaceFolder(context));
    const std::string page = params.staticPage();
    requireStaticPage(folder, page);

    // The ports must be listed before the call to port(), or a server started by this request
    // could not be told from an older one. If 5001 was listed and port() gives 5001, the server is
    // left running on a refusal; if it gives 5002, it is stopped.
    auto listing = sites.portInfos(folder);
    const auto servedBefore = portNumbers(co_await Platform::onStrand(sites.strand(), std::move(listing)));
    auto serving = sites.port(folder);
    const std::uint16_t port = co_await Platform::onStrand(sites.strand(), std::move(serving));
    // Whole policies are compared, so any difference refuses the preview, even one that has
    // nothing to do with web pages.
    if (currentPolicy(context.requester.id) != context.policy) {
        // Only a server this request started is stopped: others serve pages already granted.
        if (!servedBefore.contains(port)) {
            auto stop = sites.stop(folder);
            co_await Platform::onStrand(sites.strand(), std::move(stop));
        }
        throw RPCErrorInfo(WebCode::Forbidden, "Preview permissions changed.");
    }
    AmbrelProtocol::PreviewInfo info;
    info.port = port;
    info.path = "/" + page;
    info.kind = "static";
    co_return writtenSuccess(context.request.id, info);
}

// The request does not say which kind of preview runs, so both the static server and the runner
// are told to stop. A requester bound to a workspace has only the static server of its workspace
// folder stopped.
asio::awaitable<RPCResponse> HostController::previewStop(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::PreviewStop>(context.request.params);
    const Host::Project project = Host::requireProjectAccess(
        *context.config, params.projectId, AccessLevel::Interact, context.requester.id, context.policy);
    auto& sites = givenService(services_.staticSites);
    if (const auto& workspace = context.policy.executionWorkspace) {
        static_cast<void>(webWorkspaceFolder(context));
        auto stop = sites.stop(workspace->projectRoot(params.projectId));
        co_await Platform::onStrand(sites.strand(), std::move(stop));
        co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
    }
    // Fetched before the first stop, so that a missing runner refuses the request while nothing
    // has been stopped yet.
    auto& runner = givenService(services_.previews);
    auto stopSite = sites.stop(project.url());
    co_await Platform::onStrand(sites.strand(), std::move(stopSite));
    auto stopPreview = runner.stop(project.id);
    co_await Platform::onStrand(runner.strand(), std::move(stopPreview));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

asio::awaitable<RPCResponse> HostController::previewLogs(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::PreviewLogs>(context.request.params);
    const Host::Project project = Host::requireProjectAccess(
        *context.config, params.projectId, AccessLevel::View, context.requester.id, context.policy);
    AmbrelProtocol::PreviewLogsResult result;
    // Forwarded previews are served statically and have no runner output, so their answer keeps
    // the empty default text. The project access check above still applies to them.
    if (!context.gateway) {
        auto& runner = givenService(services_.previews);
        auto logs = runner.logs(project.id);
        result.text = co_await Platform::onStrand(runner.strand(), std::move(logs));
    }
    co_return writtenSuccess(context.request.id, result);
}

asio::awaitable<RPCResponse> HostController::portsList(RequestContext context)
{
    context.requireSwitches();
    auto& sites = givenService(services_.staticSites);
    // Empty for a direct requester; for a forwarded one the same folder narrows both the
    // discovered ports and the static servers.
    const auto folder = webWorkspaceFolder(context);
    AmbrelProtocol::PortsListResult result;
    auto discovery = Support::listeningPorts(folder);
    result.ports = co_await std::move(discovery);
    auto listing = sites.portInfos(folder);
    const auto siteServers = co_await Platform::onStrand(sites.strand(), std::move(listing));
    // Static servers are added only where discovery missed them, so its entry wins for a shared
    // port. Discovery of 3000 and 8080 with servers on 8080 and 9000 gives 3000, 8080, 9000.
    const auto listed = portNumbers(result.ports);
    for (const auto& server : siteServers)
        if (!listed.contains(server.port))
            result.ports.push_back(server);
    result.staticSites = co_await visibleStaticSites(context);
    co_return writtenSuccess(context.request.id, result);
}

// The caller must have checked that the static site service exists, because it is dereferenced
// here without a test. The context is held by reference and has to outlive the awaits. Without the
// files permission the list is empty rather than an error.
asio::awaitable<std::vector<AmbrelProtocol::StaticSiteInfo>> HostController::visibleStaticSites(
    const RequestContext& context)
{
    std::vector<std::pair<Host::Project, std::filesystem::path>> visible;
    const auto& policy = context.policy;
    if (policy.allowFiles) {
        for (auto& project : context.config->workspaceAndConfiguredProjects()) {
            if (!AmbrelProtocol::ProxyPrincipal::permitsProject(project.clientGatewayId, project.id, context.requester.id)
                || policy.access(project.id) == AccessLevel::Hidden)
                continue;
            // The folder is worked out first, because the project is moved from on the next line.
            auto folder = webProjectFolder(policy, project);
            visible.emplace_back(std::move(project), std::move(folder));
        }
    }
    auto& sites = *services_.staticSites;
    std::vector<AmbrelProtocol::StaticSiteInfo> found;
    for (const auto& [project, folder] : visible) {
        auto scan = sites.sites(folder, project.id, project.name);
        auto pages = co_await Platform::onStrand(sites.strand(), std::move(scan));
        found.insert(found.end(), std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
    }
    co_return found;
}

// Passes if a static server for this workspace holds the port, or else if discovery within the
// workspace finds it; otherwise it throws Forbidden. The path is taken by value so that it lives
// in the coroutine across both awaits.
asio::awaitable<void> HostController::requireWorkspacePort(std::filesystem::path workspace, std::uint16_t port)
{
    auto& sites = givenService(services_.staticSites);
    auto served = sites.isServing(port, workspace);
    if (co_await Platform::onStrand(sites.strand(), std::move(served)))
        co_return;
    auto discovery = Support::listeningPorts(std::move(workspace));
    if (portNumbers(co_await std::move(discovery)).contains(port))
        co_return;
    throw RPCErrorInfo(WebCode::Forbidden, "This port is not owned by a server in your Proxy workspace.");
}

asio::awaitable<RPCResponse> HostController::tunnelOpen(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::TunnelOpen>(context.request.params);
    context.requireSwitches();
    auto& tunnels = givenService(services_.tunnels);
    // Only a forwarded request yields a folder; a direct one goes on without the ownership check.
    if (const auto folder = webWorkspaceFolder(context)) {
        auto owned = requireWorkspacePort(*folder, params.validatedPort());
        co_await std::move(owned);
    }
    auto open = tunnels.open(context.requester.id, params.tunnelId, params.port);
    co_await Platform::onStrand(tunnels.strand(), std::move(open));

    // An enforcement run during the open could not see this tunnel yet.
    const Host::DevicePolicy now = currentPolicy(context.requester.id);
    // A moved workspace matters only to a forwarded request, whose port was checked against the
    // old one.
    const bool placeChanged = context.gateway
        && (now.executionVM || now.executionWorkspace != context.policy.executionWorkspace);
    // Narrower than the check after a static preview: a policy edit that leaves tunnels allowed
    // and the workspace in place keeps the tunnel.
    if (now.allowTunnels && !placeChanged)
        co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
    // Closed under the same requester and tunnel id before the throw, or the tunnel would stay
    // open after the requester was told it was refused.
    auto close = tunnels.close(context.requester.id, params.tunnelId);
    co_await Platform::onStrand(tunnels.strand(), std::move(close));
    throw RPCErrorInfo(WebCode::Forbidden, "Port forwarding permission or workspace changed.");
}

// No switch is required here, so a device whose tunnel permission was withdrawn can still close
// what it opened. The requester's own id is part of the key.
asio::awaitable<RPCResponse> HostController::tunnelClose(RequestContext context)
{
    const auto params = AmbrelProtocol::decodeParams<RPCMethod::TunnelClose>(context.request.params);
    auto& tunnels = givenService(services_.tunnels);
    auto close = tunnels.close(context.requester.id, params.tunnelId);
    co_await Platform::onStrand(tunnels.strand(), std::move(close));
    co_return writtenSuccess(context.request.id, AmbrelProtocol::Empty{});
}

} // namespace Ambrel::Dispatch
