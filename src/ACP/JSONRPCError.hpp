#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ACP {

// The error object of a JSON-RPC response. It is thrown as it is, and what() is its
// description: "JSON-RPC error <code>: <message>".
class JSONRPCError : public std::runtime_error {
public:
    static constexpr std::int64_t parseError = -32700;
    static constexpr std::int64_t invalidRequest = -32600;
    static constexpr std::int64_t methodNotFound = -32601;
    static constexpr std::int64_t invalidParams = -32602;
    static constexpr std::int64_t internalError = -32603;
    static constexpr std::int64_t authRequired = -32000;

    JSONRPCError()
        : JSONRPCError(0, "")
    {
    }
    JSONRPCError(std::int64_t code, std::string message, std::optional<Foundation::JSONValue> data = std::nullopt);

    // Code -32601 with the message "Method not found: <method>" and no data.
    static JSONRPCError methodNotFoundError(const std::string& method);

    std::int64_t code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<Foundation::JSONValue>& data() const { return data_; }
    std::string description() const { return what(); }

    bool operator==(const JSONRPCError& other) const;

private:
    std::int64_t code_;
    std::string message_;
    std::optional<Foundation::JSONValue> data_;
};

// Reading requires an object with an integer "code" and a string "message"; "data" may be
// missing or null. Throws DecodeError otherwise.
void mapping(Foundation::FieldIO& io, JSONRPCError& error);

} // namespace ACP
