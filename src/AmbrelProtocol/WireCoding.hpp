#pragma once

// The typed conversions of JSONValue with the device protocol's coders: dates as milliseconds
// since 1970, binary data as base64 text. Requests carry their parameters and results this way.

#include "AmbrelProtocol/JSONCoding.hpp"
#include "AmbrelProtocol/JSONValue.hpp"

namespace AmbrelProtocol {

// Writes a typed value as it would travel and reads it back as a JSONValue. Throws
// EncodeError for a value that cannot be written.
template <typename T>
JSONValue wire(const T& value)
{
    return JSONValue::fromDocument(encodeDocument(value, DateForm::MillisecondsSince1970));
}

// Reads a typed value from a JSONValue as it travels. Throws DecodeError for a value that
// does not read as T.
template <typename T>
T wireDecode(const JSONValue& value)
{
    requireFiniteNumbers(value.document());
    return decodeDocument<T>(value.document(), DateForm::MillisecondsSince1970);
}

} // namespace AmbrelProtocol
