/*
 * Narrows a Proxy's replies to what a device's policy lets it see. Replies to three methods are
 * decoded, stripped of hidden projects, lowered to the policy's access and encoded again; others
 * pass through unchanged. Narrowing a session list also records which project each visible session
 * belongs to, in a map the caller owns.
 */
#include "Ambrel/Proxy/ReplyFilter.hpp"

#include "Ambrel/Proxy/RoutingErrors.hpp"
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace Ambrel::Proxy {

using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCResponse;

namespace {

bool isVisible(const Host::DevicePolicy& policy, const std::string& projectID)
{
    return policy.access(projectID) > AccessLevel::Hidden;
}

// The callable maps an item to its project identifier, so one rule serves sessions, sites and
// projects alike.
template <typename Item, typename ProjectOf>
void keepVisible(std::vector<Item>& items, const Host::DevicePolicy& policy, ProjectOf projectOf)
{
    std::erase_if(items, [&](const Item& item) { return !isVisible(policy, projectOf(item)); });
}

AmbrelProtocol::SessionsListResult narrowSessions(AmbrelProtocol::SessionsListResult list,
    const Host::DevicePolicy& policy, std::map<std::string, std::string>& sessionProjects)
{
    keepVisible(list.sessions, policy, [](const AmbrelProtocol::SessionSummary& session) { return session.projectId; });
    // Runs after the hidden sessions are gone, so the map gains visible ones only. Entries are
    // added or overwritten, never removed here.
    for (auto& session : list.sessions) {
        sessionProjects[session.id] = session.projectId;
        // The lower of the two levels wins: the policy can reduce what the Proxy granted but never
        // raise it.
        session.access = std::min(session.access, policy.access(session.projectId));
    }
    return list;
}

// Only static sites are narrowed; the listening ports stay as reported. An absent site list stays
// absent, while a policy without files turns a present one into an empty list.
AmbrelProtocol::PortsListResult narrowPorts(AmbrelProtocol::PortsListResult ports, const Host::DevicePolicy& policy)
{
    if (!ports.staticSites)
        return ports;
    if (!policy.allowFiles)
        ports.staticSites->clear();
    keepVisible(*ports.staticSites, policy, [](const AmbrelProtocol::StaticSiteInfo& site) { return site.projectId; });
    return ports;
}

Foundation::JSONValue narrowResult(RPCMethod method, const Foundation::JSONValue& result,
    const Host::DevicePolicy& policy, std::map<std::string, std::string>& sessionProjects)
{
    switch (method) {
    case RPCMethod::HostInfo:
        return AmbrelProtocol::wire(narrowHostInfo(AmbrelProtocol::wireDecode<AmbrelProtocol::HostInfo>(result), policy));
    case RPCMethod::SessionsList:
        return AmbrelProtocol::wire(narrowSessions(
            AmbrelProtocol::wireDecode<AmbrelProtocol::SessionsListResult>(result), policy, sessionProjects));
    case RPCMethod::PortsList:
        return AmbrelProtocol::wire(
            narrowPorts(AmbrelProtocol::wireDecode<AmbrelProtocol::PortsListResult>(result), policy));
    default:
        return result;
    }
}

// Must name the same methods as the switch in narrowResult: a case added only there is never
// reached, because filterReply returns first.
bool isFilteredMethod(RPCMethod method)
{
    return method == RPCMethod::HostInfo || method == RPCMethod::SessionsList || method == RPCMethod::PortsList;
}

} // namespace

// One visible project is enough: a Hidden default with a single project at Interact gives true,
// while a Hidden default with no project entries gives false.
bool grantsAnyAccess(const Host::DevicePolicy& policy)
{
    return policy.defaultAccess > AccessLevel::Hidden
        || std::any_of(policy.projectAccess.begin(), policy.projectAccess.end(),
            [](const auto& entry) { return entry.second > AccessLevel::Hidden; });
}

// Control also needs the default access to allow changes, whatever single projects allow.
AmbrelProtocol::HostInfo narrowHostInfo(AmbrelProtocol::HostInfo info, const Host::DevicePolicy& policy)
{
    // Each capability is combined with the policy by "and", so one the Proxy does not offer stays
    // off. With default access Hidden and one project at Interact, control is off although that
    // project remains listed.
    auto& capabilities = info.capabilities;
    capabilities.screen = capabilities.screen && policy.allowScreen;
    capabilities.control
        = capabilities.control && policy.allowControl && policy.defaultAccess >= AccessLevel::Interact;
    capabilities.tunnels = capabilities.tunnels && policy.allowTunnels;
    capabilities.files = capabilities.files && policy.allowFiles;
    keepVisible(info.projects, policy, [](const AmbrelProtocol::ProjectInfo& project) { return project.id; });
    for (auto& project : info.projects)
        project.access = std::min(project.access, policy.access(project.id));
    return info;
}

RPCResponse filterReply(RPCMethod method, const std::string& requestId, RPCResponse response,
    const Host::DevicePolicy& policy, std::map<std::string, std::string>& sessionProjects)
{
    // A reply without a result has nothing to narrow and goes back as it came.
    if (!isFilteredMethod(method) || !response.result)
        return response;
    // Decoding throws when the result does not have the expected shape. Returning a failure under
    // the same request identifier keeps the unfiltered result from reaching the device.
    try {
        response.result = narrowResult(method, *response.result, policy, sessionProjects);
        return response;
    } catch (...) {
        // The Proxy's answer is then not delivered; the phone learns why.
        return AmbrelClient::failure(
            requestId, rpcError(std::current_exception(), AmbrelProtocol::RPCErrorInfo::Code::Unavailable));
    }
}

} // namespace Ambrel::Proxy
