#include "AmbrelProtocol/EnvelopeKind.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<EnvelopeKind, 4> kindWire{{
    {EnvelopeKind::RPC, "rpc"},
    {EnvelopeKind::Event, "event"},
    {EnvelopeKind::Stream, "stream"},
    {EnvelopeKind::Alert, "alert"},
}};
} // namespace

std::string toWire(EnvelopeKind kind)
{
    return toWire(kindWire, kind);
}

std::optional<EnvelopeKind> envelopeKindFromWire(std::string_view text)
{
    return fromWireIfKnown(kindWire, text);
}

void to_json(nlohmann::json& json, EnvelopeKind kind)
{
    json = toWire(kind);
}

void from_json(const nlohmann::json& json, EnvelopeKind& kind)
{
    kind = fromWire(kindWire, readValue<std::string>(json));
}

} // namespace AmbrelProtocol
