/*
 * Maps an error's code and message to the wire, translating the code through one table, and
 * combines both into a hash.
 */
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include "Foundation/FieldIO.hpp"

#include <functional>

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// The texts are the wire format, so changing one breaks peers that use the old text. InternalError
// travels as "internal".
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
    // The shifted code hash makes the mix depend on more than a plain XOR of the two hashes;
    // overflow is harmless, since unsigned arithmetic wraps.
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

Foundation::WireTableView<RPCErrorInfo::Code> wireTable(RPCErrorInfo::Code)
{
    return codeWire;
}

void mapping(Foundation::FieldIO& io, RPCErrorInfo& error)
{
    // Both keys are required, so an error always carries a message, even if empty.
    io.required("code", error.code);
    io.required("message", error.message);
}

} // namespace AmbrelProtocol
