/*
 * Maps a host event to one flat object in two steps: the tag settles which alternative the variant
 * holds, then the overload of mapFields for that alternative handles its fields. The position of a
 * name in eventNames ties it to the alternative at the same index, so both lists must change
 * together. A new alternative also needs its own mapFields overload, or the visit does not
 * compile.
 */
#include "AmbrelProtocol/HostEvent.hpp"

#include "Foundation/FieldIO.hpp"

#include <array>
#include <string_view>

namespace AmbrelProtocol {

namespace {
// The "e" of each case, in the order of HostEvent's alternatives.
constexpr std::array<std::string_view, 8> eventNames{
    "proxy", "host", "session", "sessionRemoved", "timeline", "screenStopped", "tunnelClosed", "usage"};

void mapFields(Foundation::FieldIO& io, HostEvent::ProxyEvent& event)
{
    io.required("origin", event.origin);
    // The payload may hold null: it is the forwarded value itself.
    io.nullable("payload", event.payload);
    io.optional("notification", event.notification);
}

void mapFields(Foundation::FieldIO& io, HostEvent::HostChanged& event)
{
    io.required("host", event.host);
}

void mapFields(Foundation::FieldIO& io, HostEvent::SessionChanged& event)
{
    io.required("session", event.session);
}

void mapFields(Foundation::FieldIO& io, HostEvent::SessionRemoved& event)
{
    io.required("sessionId", event.sessionId);
}

void mapFields(Foundation::FieldIO& io, HostEvent::Timeline& event)
{
    io.required("sessionId", event.sessionId);
    io.required("ops", event.ops);
}

void mapFields(Foundation::FieldIO& io, HostEvent::ScreenStopped& event)
{
    io.required("streamId", event.streamId);
    // A missing reason becomes an empty text here, whereas a closed tunnel keeps it absent.
    io.optionalOr("reason", event.reason, "");
}

void mapFields(Foundation::FieldIO& io, HostEvent::TunnelClosed& event)
{
    io.required("tunnelId", event.tunnelId);
    io.optional("reason", event.reason);
}

void mapFields(Foundation::FieldIO& io, HostEvent::Usage& event)
{
    io.required("usage", event.usage);
}
} // namespace

void mapping(Foundation::FieldIO& io, HostEvent& event)
{
    // Every other name reads as a closed tunnel.
    io.tag<HostEvent::TunnelClosed>("e", event.value, eventNames);
    // Must follow the tag, because when reading, the tag selects the alternative whose fields are
    // filled here.
    std::visit([&io](auto& fields) { mapFields(io, fields); }, event.value);
}

} // namespace AmbrelProtocol
