#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace Foundation {

// Parses JSON text; a syntax error, or arrays and objects nested more than 512 deep, becomes a
// DecodeError whose message gives the error's place but none of the text.
nlohmann::json parseJSONText(std::string_view text);

// Compact JSON text, the solidus unescaped, invalid UTF-8 replaced.
std::string compactJSONText(const nlohmann::json& json);

// JSON text with every "/" written as "\/", as the platform's default coder writes it. Only
// for JSON text, where "/" can stand only inside strings.
std::string withEscapedSolidus(std::string_view json);

// Throws EncodeError when the document holds a number that is not finite.
void requireFiniteNumbers(const nlohmann::json& json);

namespace detail {
// "a string", "an array", ... for messages that say what was found instead.
const char* typeName(const nlohmann::json& json);
} // namespace detail

} // namespace Foundation
