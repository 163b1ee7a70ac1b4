#pragma once

// The typed conversions of JSONValue with the default coders.

#include "AmbrelProtocol/JSONCoding.hpp"
#include "AmbrelProtocol/JSONValue.hpp"

namespace AmbrelProtocol {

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

} // namespace AmbrelProtocol
