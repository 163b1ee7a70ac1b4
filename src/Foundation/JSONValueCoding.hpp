#pragma once

// The typed conversions of JSONValue with the default coders.

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

namespace Foundation {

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
