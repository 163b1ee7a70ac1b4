/*
 * Reads string members from JSON so that a wrong type gives an absent or empty string, and writes
 * them through the FieldIO unchanged.
 */
#include "ACP/TolerantFields.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP::TolerantFields {

using Foundation::JSONValue;

std::optional<std::string> stringMember(const JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member ? member->stringValue() : std::nullopt;
}

void stringOrAbsent(Foundation::FieldIO& io, std::string_view key, std::optional<std::string>& value)
{
    if (io.isWriting()) {
        io.optional(key, value);
        return;
    }
    // Taken as a raw JSONValue first: a number under the key, say 5, then reaches stringValue()
    // and becomes absent instead of failing as a mistyped string.
    std::optional<JSONValue> member;
    io.optional(key, member);
    value = member ? member->stringValue() : std::nullopt;
}

void stringOrEmpty(Foundation::FieldIO& io, std::string_view key, std::string& value)
{
    if (io.isWriting()) {
        io.required(key, value);
        return;
    }
    std::optional<std::string> text;
    stringOrAbsent(io, key, text);
    value = text.value_or("");
}

} // namespace ACP::TolerantFields
