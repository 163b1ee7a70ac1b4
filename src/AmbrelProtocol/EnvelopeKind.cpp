/*
 * Converts envelope kinds to and from their wire names, with one table behind both directions so
 * that they cannot drift apart.
 */
#include "AmbrelProtocol/EnvelopeKind.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<EnvelopeKind, 4> envelopeKindWire{{
    {EnvelopeKind::RPC, "rpc"},
    {EnvelopeKind::Event, "event"},
    {EnvelopeKind::Stream, "stream"},
    {EnvelopeKind::Alert, "alert"},
}};
} // namespace

std::string toWire(EnvelopeKind kind)
{
    return toWire(envelopeKindWire, kind);
}

std::optional<EnvelopeKind> envelopeKindFromWire(std::string_view text)
{
    return fromWireIfKnown(envelopeKindWire, text);
}

Foundation::WireTableView<EnvelopeKind> wireTable(EnvelopeKind)
{
    // The argument only selects this overload by its type; its value is ignored.
    return envelopeKindWire;
}

} // namespace AmbrelProtocol
