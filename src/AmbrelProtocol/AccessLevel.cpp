#include "AmbrelProtocol/AccessLevel.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<AccessLevel, 4> accessWire{{
    {AccessLevel::Hidden, "hidden"},
    {AccessLevel::View, "view"},
    {AccessLevel::Interact, "interact"},
    {AccessLevel::Full, "full"},
}};
} // namespace

std::string toWire(AccessLevel level)
{
    return toWire(accessWire, level);
}

std::optional<AccessLevel> accessLevelFromWire(std::string_view text)
{
    return fromWireIfKnown(accessWire, text);
}

void to_json(nlohmann::json& json, AccessLevel level)
{
    json = toWire(level);
}

void from_json(const nlohmann::json& json, AccessLevel& level)
{
    level = fromWire(accessWire, readValue<std::string>(json));
}

} // namespace AmbrelProtocol
