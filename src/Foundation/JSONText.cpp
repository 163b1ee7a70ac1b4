#include "Foundation/JSONText.hpp"

#include "Foundation/CodingError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace Foundation {

namespace {

// Deeper documents would exhaust the stack in the library's writer and in the recursive walks
// over a value; nothing the system exchanges comes near this depth.
constexpr int maxNestingDepth = 512;

// Counts brackets outside strings. Text that is not JSON is left for the parser to refuse.
bool nestsTooDeeply(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        if (character == '"')
            inString = true;
        else if ((character == '[' || character == '{') && ++depth > maxNestingDepth)
            return true;
        else if (character == ']' || character == '}')
            --depth;
    }
    return false;
}

} // namespace

namespace detail {

const char* typeName(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a Boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return "a number";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return "an unsupported value";
    }
    return "an unsupported value";
}

} // namespace detail

void requireFiniteNumbers(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(json.get<double>()))
            throw EncodeError("Unable to encode a number that is not finite.");
        return;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        for (const auto& element : json)
            requireFiniteNumbers(element);
        return;
    default:
        return;
    }
}

nlohmann::json parseJSONText(std::string_view text)
{
    if (nestsTooDeeply(text))
        throw DecodeError("The given data was not valid JSON. It nests deeper than "
            + std::to_string(maxNestingDepth) + " levels.");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // The library quotes the token it last read, which may be a secret or a private text:
        // the message keeps the place only.
        std::string message = error.what();
        if (const auto quote = message.find("; last read: "); quote != std::string::npos)
            message.resize(quote);
        throw DecodeError("The given data was not valid JSON. " + message);
    }
}

std::string compactJSONText(const nlohmann::json& json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string withEscapedSolidus(std::string_view json)
{
    std::string escaped;
    escaped.reserve(json.size());
    for (const char character : json) {
        if (character == '/')
            escaped += '\\';
        escaped += character;
    }
    return escaped;
}

} // namespace Foundation
