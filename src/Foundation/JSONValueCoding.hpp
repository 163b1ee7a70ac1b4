#pragma once

// The typed conversions of JSONValue with the default coders.

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

namespace Foundation {

// Reads a key that must be present but may hold null: JSON carried as it is, where null is a
// value like any other. Kept only for records not yet converted (FieldIO::nullable).
inline JSONValue readPresentValue(const nlohmann::json& object, const char* key)
{
    return detail::ScopedToolkit::readPresent(object, key);
}

template <typename T>
JSONValue JSONValue::from(const T& value)
{
    return fromDocument(encodeDocument(value, DateForm::SecondsSince2001));
}

template <typename T>
T JSONValue::decode() const
{
    requireFiniteNumbers(document());
    return decodeDocument<T>(document(), DateForm::SecondsSince2001);
}

} // namespace Foundation
