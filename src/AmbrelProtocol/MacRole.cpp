#include "AmbrelProtocol/MacRole.hpp"

#include "AmbrelProtocol/JSONCoding.hpp"

namespace AmbrelProtocol {

namespace {
constexpr WireTable<MacRole, 2> roleWire{{
    {MacRole::Client, "client"},
    {MacRole::Proxy, "proxy"},
}};
} // namespace

std::string toWire(MacRole role)
{
    return toWire(roleWire, role);
}

std::optional<MacRole> macRoleFromWire(std::string_view text)
{
    return fromWireIfKnown(roleWire, text);
}

void to_json(nlohmann::json& json, MacRole role)
{
    json = toWire(role);
}

void from_json(const nlohmann::json& json, MacRole& role)
{
    role = fromWire(roleWire, readValue<std::string>(json));
}

} // namespace AmbrelProtocol
