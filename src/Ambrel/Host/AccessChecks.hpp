#pragma once

#include "Ambrel/Host/DevicePolicy.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Host/Project.hpp"
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The checks a request handler runs before it touches a project or a session. A project or
// session out of the requester's reach answers exactly as one that does not exist.
namespace Ambrel::Host {

// The first project of `config.allProjects()` with that id, when the requester's gateway may
// reach it and `policy` grants at least `level` on it. Throws RPCErrorInfo: not_found
// "Project not found" for an unknown or unreachable project, forbidden "You don't have access
// to this project on this Mac" for a lower level.
Project requireProjectAccess(const HostConfig& config, std::string_view projectID, AmbrelProtocol::AccessLevel level,
    std::string_view requester, const DevicePolicy& policy);

// Throws RPCErrorInfo (not_found, "Session not found") unless the requester came through the
// session's own Client gateway; a session of this computer itself admits nobody.
void requireSessionGateway(const std::optional<std::string>& sessionGateway, std::string_view requester);

// Throws RPCErrorInfo (forbidden, "You don't have access to this project on this Mac") when
// `policy` grants less than `level` on the project.
void requireProjectLevel(const DevicePolicy& policy, std::string_view projectID, AmbrelProtocol::AccessLevel level);

// The one answer for a session out of reach, whatever the reason.
AmbrelProtocol::RPCErrorInfo sessionNotFound();

// What the session check reads of the session registry, on the registry's strand:
// `ownedSession(id)`, the loaded session of the signed-in account (empty when nobody is signed
// in or another account owns it) as a pointer to something with `clientGatewayId()`, and
// `projectId(id)`, the project of a loaded session.
template <typename Registry>
concept SessionRegistry = requires(Registry& registry, std::string id) {
    { registry.strand() } -> std::convertible_to<const Platform::Strand&>;
    { registry.ownedSession(id) };
    { registry.projectId(id) } -> std::same_as<asio::awaitable<std::optional<std::string>>>;
};

// The session of the signed-in account with that id, when the requester came through its
// Client gateway and `policy` grants at least `level` on its project. The project itself is not
// looked up. Throws RPCErrorInfo: not_found "Session not found" for a session that is not
// owned, not reachable or not in the project index; forbidden for a lower level. The registry
// is a long-lived service and must outlive the check.
template <SessionRegistry Registry>
auto requireSessionAccess(Registry& sessions, std::string sessionID, AmbrelProtocol::AccessLevel level,
    std::string requester, DevicePolicy policy) -> decltype(sessions.ownedSession(sessionID))
{
    auto session = co_await Platform::onStrand(sessions.strand(), sessions.ownedSession(sessionID));
    if (!session)
        throw sessionNotFound();
    requireSessionGateway(session->clientGatewayId(), requester);
    const auto projectID = co_await Platform::onStrand(sessions.strand(), sessions.projectId(sessionID));
    if (!projectID)
        throw sessionNotFound();
    requireProjectLevel(policy, *projectID, level);
    co_return session;
}

} // namespace Ambrel::Host
