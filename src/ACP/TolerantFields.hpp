#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>

// Members that agents send in more shapes than the protocol allows, read so that an odd shape
// costs only the member, never the record holding it.
namespace ACP::TolerantFields {

// The member `key` of `object` when it is a string; absent when it is missing or of another
// type, or when `object` is no object.
std::optional<std::string> stringMember(const Foundation::JSONValue& object, std::string_view key);

// A string member of the object the IO stands on, which reads as absent when it is missing or
// of another type. Left out when absent.
void stringOrAbsent(Foundation::FieldIO& io, std::string_view key, std::optional<std::string>& value);

// The same, reading as "" instead of absent. Always written.
void stringOrEmpty(Foundation::FieldIO& io, std::string_view key, std::string& value);

} // namespace ACP::TolerantFields
