#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// An error between devices: a code and a complete sentence for the user. Thrown as it is,
// what() is the message alone, so a screen that shows it shows exactly the sentence.
class RPCErrorInfo : public std::exception {
public:
    enum class Code { Forbidden, NotFound, Invalid, Unavailable, Timeout, InternalError };

    RPCErrorInfo() = default;
    RPCErrorInfo(Code code, std::string message)
        : code(code)
        , message(std::move(message))
    {
    }

    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const RPCErrorInfo& other) const { return code == other.code && message == other.message; }
    std::size_t hash() const;

    Code code = Code::InternalError;
    std::string message;
};

std::string toWire(RPCErrorInfo::Code code);
// Exact, case-sensitive; absent for any other text.
std::optional<RPCErrorInfo::Code> rpcErrorCodeFromWire(std::string_view text);

Foundation::WireTableView<RPCErrorInfo::Code> wireTable(RPCErrorInfo::Code);
void mapping(Foundation::FieldIO& io, RPCErrorInfo& error);

} // namespace AmbrelProtocol

template <>
struct std::hash<AmbrelProtocol::RPCErrorInfo> {
    std::size_t operator()(const AmbrelProtocol::RPCErrorInfo& error) const noexcept { return error.hash(); }
};
