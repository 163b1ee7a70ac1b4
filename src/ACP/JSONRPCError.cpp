#include "ACP/JSONRPCError.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

using Foundation::JSONValue;

JSONRPCError::JSONRPCError(std::int64_t code, std::string message, std::optional<JSONValue> data)
    : std::runtime_error("JSON-RPC error " + std::to_string(code) + ": " + message)
    , code_(code)
    , message_(std::move(message))
    , data_(std::move(data))
{
}

JSONRPCError JSONRPCError::methodNotFoundError(const std::string& method)
{
    return JSONRPCError(methodNotFound, "Method not found: " + method);
}

bool JSONRPCError::operator==(const JSONRPCError& other) const
{
    return code_ == other.code_ && message_ == other.message_ && data_ == other.data_;
}

void mapping(Foundation::FieldIO& io, JSONRPCError& error)
{
    // The members are private, so the IO codes copies of them; what it reads becomes a new
    // error, which also builds the description.
    std::int64_t code = error.code();
    std::string message = error.message();
    std::optional<JSONValue> data = error.data();
    io.required("code", code);
    io.required("message", message);
    io.optional("data", data);
    if (io.isReading())
        error = JSONRPCError(code, std::move(message), std::move(data));
}

} // namespace ACP
