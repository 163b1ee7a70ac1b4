#pragma once

#include "ACP/JSONRPCError.hpp"
#include "ACP/JSONRPCID.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>

namespace ACP {

// One JSON-RPC 2.0 message of any kind. The record does not check which members go together:
// a message with an id and no method is a response, whatever else it holds.
struct JSONRPCMessage {
    std::string jsonrpc = "2.0";
    std::optional<JSONRPCID> id;
    std::optional<std::string> method;
    std::optional<Foundation::JSONValue> params;
    std::optional<Foundation::JSONValue> result;
    std::optional<JSONRPCError> error;
    bool operator==(const JSONRPCMessage&) const = default;
};

// Absent members are left out; a present JSON null params or result is written as null.
// Reading requires a string "jsonrpc" (its value is not examined); missing and null members
// read as absent. Throws DecodeError for any other shape, rejecting the whole message.
void mapping(Foundation::FieldIO& io, JSONRPCMessage& message);

} // namespace ACP
