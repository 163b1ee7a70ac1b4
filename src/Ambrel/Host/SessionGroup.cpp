/*
 * Answers whether a requester may name a group and lists the keys of a group's fields.
 */
#include "Ambrel/Host/SessionGroup.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "Foundation/FieldIO.hpp"

namespace Ambrel::Host {

bool SessionGroup::isVisible(std::string_view groupID, std::string_view requester) const
{
    if (id != groupID)
        return false;
    // An empty clientGatewayId equals no gateway name, so this computer's own groups stay hidden
    // from forwarded requesters.
    if (const auto forwarded = AmbrelProtocol::ProxyPrincipal::split(requester))
        return clientGatewayId == forwarded->gateway;
    return !clientGatewayId.has_value();
}

void mapping(Foundation::FieldIO& io, SessionGroup& group)
{
    io.required("id", group.id);
    io.required("name", group.name);
    io.optional("projectId", group.projectId);
    io.optional("clientGatewayId", group.clientGatewayId);
    io.optional("sourceProjectIDs", group.sourceProjectIDs);
}

} // namespace Ambrel::Host
