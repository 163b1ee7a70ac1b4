#pragma once

// The JSON coders of the account and relay service: compact text, dates as RFC 3339 text in
// UTC with milliseconds. Service bodies, control frames and the stored session pass here.

#include "Foundation/JSONCoding.hpp"

#include <string>
#include <string_view>

namespace AmbrelClient {

// The compact JSON text of a value as the service reads it. Throws Foundation::EncodeError
// for a value that cannot be written.
template <typename T>
std::string serviceEncode(const T& value)
{
    return Foundation::encodeJSONText(value, Foundation::DateForm::RFC3339);
}

// Reads a value from the service's JSON text. Throws Foundation::DecodeError for text that
// does not read as T; a date that is no RFC 3339 text fails with "Bad date " and the text.
template <typename T>
T serviceDecode(std::string_view text)
{
    return Foundation::decodeJSON<T>(text, Foundation::DateForm::RFC3339);
}

// The same for a document already parsed.
template <typename T>
T serviceDecodeDocument(const nlohmann::json& document)
{
    return Foundation::decodeDocument<T>(document, Foundation::DateForm::RFC3339);
}

} // namespace AmbrelClient
