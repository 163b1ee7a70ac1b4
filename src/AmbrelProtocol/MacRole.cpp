#include "AmbrelProtocol/MacRole.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;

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

void requireExecution(MacRole role)
{
    switch (role) {
    case MacRole::Proxy:
        return;
    case MacRole::Client:
        throw RPCErrorInfo(
            RPCErrorInfo::Code::Forbidden, "Local execution is disabled on Client. Connect to a Proxy Mac.");
    }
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
