#pragma once

// The coders' entry points, for records with a field list (see Foundation/FieldIO.hpp) and
// for those not yet converted alike: encodeDocument, encodeJSONText, decodeDocument and
// decodeJSON.
//
// Below them, the old toolkit of records not yet converted to a field list (readRequired,
// readOptional, readOptionalOr, readValue, writeRequired, writeOptional, writeValue), kept only
// until every record is converted. It codes through FieldIO with the same rules, taking the
// date form, the splicer and the parsed document from the thread's DateFormScope,
// JSONSpliceScope and ParsedDocumentScope, which a FieldIO sets up around every record it
// hands to a to_json or from_json.

#include "Foundation/CodingError.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONSplicer.hpp"
#include "Foundation/JSONSpliceScope.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/WireTable.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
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

namespace detail {
// The old toolkit's way into FieldIO, with the context of the thread's scopes.
struct ScopedToolkit {
    template <typename T>
    static void read(const nlohmann::json& json, T& value)
    {
        FieldIO::Sharing sharing{nullptr, &json};
        reader(json, sharing).read(value);
    }

    template <typename T>
    static void readRequired(const nlohmann::json& object, std::string_view key, T& value)
    {
        FieldIO::Sharing sharing{nullptr, &object};
        const FieldIO io = reader(object, sharing);
        io.readMember(key, io.requiredMember(key), value);
    }

    template <typename T>
    static void readOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& value)
    {
        FieldIO::Sharing sharing{nullptr, &object};
        const FieldIO io = reader(object, sharing);
        if (const nlohmann::json* found = io.optionalMember(key))
            io.readMember(key, *found, value);
        else
            value.reset();
    }

    static JSONValue readPresent(const nlohmann::json& object, std::string_view key)
    {
        FieldIO::Sharing sharing{nullptr, &object};
        const FieldIO io = reader(object, sharing);
        JSONValue value;
        io.readMember(key, io.presentMember(key), value);
        return value;
    }

    template <typename T>
    static void write(nlohmann::json& json, const T& value)
    {
        writer(json).write(value);
    }

    template <typename T>
    static void writeMember(nlohmann::json& object, std::string_view key, const T& value)
    {
        writer(object).writeMember(key, value);
    }

private:
    static FieldIO reader(const nlohmann::json& json, FieldIO::Sharing& sharing)
    {
        return FieldIO(nullptr, &json, currentDateForm(), nullptr, &sharing);
    }
    static FieldIO writer(nlohmann::json& json)
    {
        return FieldIO(&json, nullptr, currentDateForm(), JSONSpliceScope::active(), nullptr);
    }
};
} // namespace detail

// Reads one value strictly.
template <typename T>
T readValue(const nlohmann::json& json)
{
    T value{};
    detail::ScopedToolkit::read(json, value);
    return value;
}

// Reads a required key: it must be present and not null.
template <typename T>
void readRequired(const nlohmann::json& object, const char* key, T& out)
{
    T value{};
    detail::ScopedToolkit::readRequired(object, key, value);
    out = std::move(value);
}

template <typename T>
T readRequired(const nlohmann::json& object, const char* key)
{
    T value{};
    detail::ScopedToolkit::readRequired(object, key, value);
    return value;
}

// Reads an optional key: missing and null both give std::nullopt.
template <typename T>
void readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out)
{
    std::optional<T> value;
    detail::ScopedToolkit::readOptional(object, key, value);
    out = std::move(value);
}

template <typename T>
std::optional<T> readOptional(const nlohmann::json& object, const char* key)
{
    std::optional<T> value;
    detail::ScopedToolkit::readOptional(object, key, value);
    return value;
}

// Reads an optional key, giving `fallback` when it is missing or null.
template <typename T>
T readOptionalOr(const nlohmann::json& object, const char* key, T fallback)
{
    auto value = readOptional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// Writes one value.
template <typename T>
nlohmann::json writeValue(const T& value)
{
    nlohmann::json json;
    detail::ScopedToolkit::write(json, value);
    return json;
}

template <typename T>
void writeRequired(nlohmann::json& object, const char* key, const T& value)
{
    detail::ScopedToolkit::writeMember(object, key, value);
}

// Leaves the key out when the value is absent; never writes null.
template <typename T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        detail::ScopedToolkit::writeMember(object, key, *value);
}

} // namespace Foundation
