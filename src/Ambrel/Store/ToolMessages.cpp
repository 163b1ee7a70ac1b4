/*
 * Turns tool requests and responses into single lines of JSON and back. The mappings name the keys
 * for both directions; writing goes through lineOf, reading through firstLine and then the
 * decoder.
 */
#include "Ambrel/Store/ToolMessages.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"

namespace Ambrel::Store {

namespace {

template <typename Message>
std::string lineOf(const Message& message)
{
    return Foundation::withEscapedSolidus(Foundation::encodeJSONText(message, Foundation::DateForm::SecondsSince2001));
}

// Without a line feed, find gives npos and substr keeps the whole input; with "{}\nrest" only "{}"
// is left.
std::string_view firstLine(std::string_view bytes)
{
    return bytes.substr(0, bytes.find('\n'));
}

} // namespace

void mapping(Foundation::FieldIO& io, ToolRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("tool", request.tool);
    // Null is a legal value for this key, but the key itself must be there.
    io.nullable("arguments", request.arguments);
    io.optional("token", request.token);
}

void mapping(Foundation::FieldIO& io, ToolResponse& response)
{
    io.required("text", response.text);
    io.required("isError", response.isError);
    io.optional("content", response.content);
}

std::string toolMessageLine(const ToolRequest& request)
{
    return lineOf(request);
}

std::string toolMessageLine(const ToolResponse& response)
{
    return lineOf(response);
}

ToolRequest decodeToolRequest(std::string_view bytes)
{
    return Foundation::decodeJSON<ToolRequest>(firstLine(bytes));
}

ToolResponse decodeToolResponse(std::string_view bytes)
{
    return Foundation::decodeJSON<ToolResponse>(firstLine(bytes));
}

} // namespace Ambrel::Store
