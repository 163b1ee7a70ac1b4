#include "ACP/JSONRPCError.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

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

void to_json(nlohmann::json& json, const JSONRPCError& error)
{
    json = {{"code", error.code()}, {"message", error.message()}};
    Foundation::writeOptional(json, "data", error.data());
}

void from_json(const nlohmann::json& json, JSONRPCError& error)
{
    const auto code = Foundation::readRequired<std::int64_t>(json, "code");
    auto message = Foundation::readRequired<std::string>(json, "message");
    auto data = Foundation::readOptional<JSONValue>(json, "data");
    error = JSONRPCError(code, std::move(message), std::move(data));
}

} // namespace ACP
