#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include "Foundation/JSONCoding.hpp"

#include <functional>

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeRequired;

namespace {
constexpr WireTable<RPCErrorInfo::Code, 6> codeWire{{
    {RPCErrorInfo::Code::Forbidden, "forbidden"},
    {RPCErrorInfo::Code::NotFound, "not_found"},
    {RPCErrorInfo::Code::Invalid, "invalid"},
    {RPCErrorInfo::Code::Unavailable, "unavailable"},
    {RPCErrorInfo::Code::Timeout, "timeout"},
    {RPCErrorInfo::Code::InternalError, "internal"},
}};
} // namespace

std::size_t RPCErrorInfo::hash() const
{
    const std::size_t codeHash = std::hash<int>()(static_cast<int>(code));
    return codeHash ^ (std::hash<std::string>()(message) + 0x9e3779b97f4a7c15ULL + (codeHash << 6) + (codeHash >> 2));
}

std::string toWire(RPCErrorInfo::Code code)
{
    return toWire(codeWire, code);
}

std::optional<RPCErrorInfo::Code> rpcErrorCodeFromWire(std::string_view text)
{
    return fromWireIfKnown(codeWire, text);
}

void to_json(nlohmann::json& json, RPCErrorInfo::Code code)
{
    json = toWire(code);
}

void from_json(const nlohmann::json& json, RPCErrorInfo::Code& code)
{
    code = fromWire(codeWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const RPCErrorInfo& error)
{
    json = nlohmann::json::object();
    writeRequired(json, "code", error.code);
    writeRequired(json, "message", error.message);
}

void from_json(const nlohmann::json& json, RPCErrorInfo& error)
{
    readRequired(json, "code", error.code);
    readRequired(json, "message", error.message);
}

} // namespace AmbrelProtocol
