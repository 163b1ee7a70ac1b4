#pragma once

// The coders' entry points for anything a field list codes (see Foundation/FieldIO.hpp):
// encodeDocument, encodeJSONText, encodeValueText, decodeDocument and decodeJSON. Each takes the date form as
// an argument; nothing about the coding lives outside the call.

#include "Foundation/CodingError.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONSplicer.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/JSONTextWriter.hpp"
#include "Foundation/WireTable.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace Foundation {

namespace detail {
template <typename T>
T decodeFrom(const nlohmann::json& document, DateForm form, std::shared_ptr<const nlohmann::json> owner)
{
    T value{};
    try {
        FieldIO::decode(document, value, form, std::move(owner));
    } catch (const DecodeError&) {
        throw;
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(error.what());
    }
    return value;
}
} // namespace detail

// Writes a typed value to a JSON document with the given date form. Throws EncodeError for
// a value that cannot be written.
template <typename T>
nlohmann::json encodeDocument(const T& value, DateForm form)
{
    nlohmann::json document;
    FieldIO::encode(document, value, form, nullptr);
    requireFiniteNumbers(document);
    return document;
}

// The compact JSON text of a typed value with the given date form, the same text as
// compactJSONText(encodeDocument(value, form)) without copying the JSONValues it holds.
// Throws EncodeError for a value that cannot be written.
template <typename T>
std::string encodeJSONText(const T& value, DateForm form)
{
    JSONSplicer splicer;
    nlohmann::json document;
    FieldIO::encode(document, value, form, &splicer);
    requireFiniteNumbers(document);
    return splicer.compactText(document);
}

// The compact text of JSONValue::fromDocument(encodeDocument(value, form)), written straight
// from the fields without building the document; JSONValue::fromWrittenText takes it. Throws
// EncodeError for a value that cannot be written.
template <typename T>
std::string encodeValueText(const T& value, DateForm form)
{
    JSONTextWriter writer;
    FieldIO::encode(writer, value, form);
    return writer.take();
}

// Reads a typed value from a JSON document with the given date form. Every failure of the
// library becomes a DecodeError.
template <typename T>
T decodeDocument(const nlohmann::json& json, DateForm form)
{
    return detail::decodeFrom<T>(json, form, nullptr);
}

// Parses and reads outside input as T with the given date form. JSONValues in the result
// share the parsed document where it already follows their rules, rather than copying it.
template <typename T>
T decodeJSON(std::string_view text, DateForm form = DateForm::SecondsSince2001)
{
    auto document = std::make_shared<const nlohmann::json>(parseJSONText(text));
    return detail::decodeFrom<T>(*document, form, document);
}

} // namespace Foundation
