/*
 * Builds and parses the identifiers of forwarded requesters, and decides from them which sessions
 * and projects a requester may use. Building and parsing share one validity test, so they accept
 * the same pairs. Both permission checks parse the requester first and then compare its gateway
 * with the owner's.
 */
#include "AmbrelProtocol/ProxyPrincipal.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <vector>

namespace AmbrelProtocol::ProxyPrincipal {

using Foundation::isUUIDText;

namespace {

constexpr std::string_view forwardedPrefix = "via:";
// The identifier of the Proxy's built-in project, which every forwarded requester may use.
constexpr std::string_view workspaceProjectID = "workspace";

// Keeps empty parts: "via:" gives "via" and "", which split then refuses for not having three
// parts.
std::vector<std::string_view> partsAtColons(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(':', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool isForwardedPair(std::string_view gateway, std::string_view origin)
{
    return isUUIDText(gateway) && (origin == macUI || isUUIDText(origin));
}

} // namespace

std::string id(const std::string& gateway, const std::string& origin)
{
    if (!isForwardedPair(gateway, origin))
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid proxy origin identifier.");
    return std::string(forwardedPrefix) + gateway + ":" + origin;
}

std::optional<Parts> split(std::string_view principal)
{
    const auto parts = partsAtColons(principal);
    if (parts.size() != 3 || parts[0] != "via")
        return std::nullopt;
    // `id` keeps both parts unchanged and neither form holds a ":", so this accepts exactly
    // the texts it produces.
    if (!isForwardedPair(parts[1], parts[2]))
        return std::nullopt;
    return Parts{std::string(parts[1]), std::string(parts[2])};
}

bool permitsSession(const std::optional<std::string>& gateway, std::string_view requester)
{
    const auto parts = split(requester);
    // A text that begins with "via:" but does not parse is refused outright, never taken for a
    // plain requester.
    if (!parts)
        return !requester.starts_with(forwardedPrefix) && !gateway;
    // Compared exactly, so the same UUID in another letter case does not match.
    return gateway && parts->gateway == *gateway;
}

bool permitsProject(
    const std::optional<std::string>& ownerGateway, std::string_view projectID, std::string_view requester)
{
    const auto parts = split(requester);
    if (!parts)
        return !requester.starts_with(forwardedPrefix) && !ownerGateway;
    // Ownership is settled before the built-in name is considered: an owned project admits only
    // its own gateway, whatever its identifier.
    if (ownerGateway)
        return parts->gateway == *ownerGateway;
    return projectID == workspaceProjectID;
}

} // namespace AmbrelProtocol::ProxyPrincipal
