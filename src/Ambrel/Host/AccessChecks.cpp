/*
 * Decides whether a requester may use a project or session, and throws when not. The project check
 * runs in a fixed order: lookup, gateway, level. Forbidden would reveal that a project exists, so
 * it is thrown only after the gateway test has passed.
 */
#include "Ambrel/Host/AccessChecks.hpp"

#include <algorithm>

namespace Ambrel::Host {

using AmbrelProtocol::RPCErrorInfo;

namespace {

RPCErrorInfo projectNotFound()
{
    return RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Project not found");
}

} // namespace

RPCErrorInfo sessionNotFound()
{
    return RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Session not found");
}

Project requireProjectAccess(const HostConfig& config, std::string_view projectID, AmbrelProtocol::AccessLevel level,
    std::string_view requester, const DevicePolicy& policy)
{
    const auto projects = config.allProjects();
    const auto found = std::ranges::find(projects, projectID, &Project::id);
    if (found == projects.end())
        throw projectNotFound();
    if (!AmbrelProtocol::ProxyPrincipal::permitsProject(found->clientGatewayId, found->id, requester))
        throw projectNotFound();
    requireProjectLevel(policy, found->id, level);
    // Returned by value, because `found` points into `projects`, which ends with this call.
    return *found;
}

void requireSessionGateway(const std::optional<std::string>& sessionGateway, std::string_view requester)
{
    if (!AmbrelProtocol::ProxyPrincipal::permitsSession(sessionGateway, requester))
        throw sessionNotFound();
}

void requireProjectLevel(const DevicePolicy& policy, std::string_view projectID, AmbrelProtocol::AccessLevel level)
{
    // Levels are ordered, so a grant equal to the demanded level passes and only a lower one is
    // refused.
    if (policy.access(projectID) < level)
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "You don't have access to this project on this Mac");
}

} // namespace Ambrel::Host
