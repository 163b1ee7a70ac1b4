#pragma once

#include <optional>
#include <string>
#include <string_view>

// Principals name who issued a request on a Proxy. A requester that reaches the Proxy directly
// keeps its own identifier; one forwarded by a Client Mac is "via:" gateway ":" origin, where
// the gateway is the Client Mac's device identifier and the origin is "mac-ui" or the
// identifier of a phone paired with that Client Mac.
namespace AmbrelProtocol::ProxyPrincipal {

// The origin of a Client Mac's own interface.
inline constexpr std::string_view macUI = "mac-ui";

struct Parts {
    std::string gateway;
    std::string origin;
    bool operator==(const Parts&) const = default;
};

// The forwarded principal, both parts kept exactly as written. Throws RPCErrorInfo (invalid,
// "Invalid proxy origin identifier.") unless the gateway is a UUID text and the origin is
// "mac-ui" or a UUID text.
std::string id(const std::string& gateway, const std::string& origin);

// The parts of exactly the texts that `id` produces; absent for every other text.
std::optional<Parts> split(std::string_view principal);

// Whether a requester may use a session: a session that a Client Mac's gateway owns admits only
// a forwarded requester of that same gateway; a session without a gateway admits a plain
// requester (a device paired with this Mac), as projects without one do, and no forwarded one.
bool permitsSession(const std::optional<std::string>& gateway, std::string_view requester);

// Whether a requester may use a project: a plain requester only projects no Client Mac owns;
// a forwarded one only projects of its own gateway, or the built-in "workspace" project.
bool permitsProject(
    const std::optional<std::string>& ownerGateway, std::string_view projectID, std::string_view requester);

} // namespace AmbrelProtocol::ProxyPrincipal
