#pragma once

// The typed conversions of JSONValue with the device protocol's coders: dates as milliseconds
// since 1970, binary data as base64 text. Requests carry their parameters and results this way.

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

namespace AmbrelProtocol {

// Writes a typed value as it would travel and reads it back as a JSONValue. Throws
// EncodeError for a value that cannot be written.
template <typename T>
Foundation::JSONValue wire(const T& value)
{
    return Foundation::JSONValue::fromDocument(Foundation::encodeDocument(value, Foundation::DateForm::MillisecondsSince1970));
}

// The same value as wire(value), written straight to its text rather than to a document: for
// results that mostly travel on as they are. A document is parsed only when something reads
// the value. Throws EncodeError for a value that cannot be written.
template <typename T>
Foundation::JSONValue wireWritten(const T& value)
{
    return Foundation::JSONValue::fromWrittenText(
        Foundation::encodeValueText(value, Foundation::DateForm::MillisecondsSince1970));
}

// Reads a typed value from a JSONValue as it travels. Throws DecodeError for a value that
// does not read as T.
template <typename T>
T wireDecode(const Foundation::JSONValue& value)
{
    Foundation::requireFiniteNumbers(value.document());
    return Foundation::decodeDocument<T>(value.document(), Foundation::DateForm::MillisecondsSince1970);
}

} // namespace AmbrelProtocol
