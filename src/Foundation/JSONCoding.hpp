#pragma once

// The strict JSON coding toolkit that every record uses.
//
// Reading supplies no defaults: a required key must be present and not null; an optional key
// may be missing or null, both reading as absent; unknown keys are ignored. Booleans never
// read from numbers, integers must be whole and in range, and enumerations read only their
// exact wire texts. Writers leave an absent optional out and never write null.

#include "Foundation/Date.hpp"
#include "Foundation/JSONSpliceScope.hpp"
#include "Foundation/ParsedDocumentScope.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Foundation {

// A document or value that does not have the expected shape. what() names the path.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& message)
        : std::runtime_error(message)
        , message_(message)
    {
    }
    DecodeError(std::string path, const std::string& message)
        : std::runtime_error(path.empty() ? message : path + ": " + message)
        , path_(std::move(path))
        , message_(message)
    {
    }
    // The same error one level further out: at `segment` of the enclosing value.
    DecodeError within(const std::string& segment) const
    {
        const bool index = !path_.empty() && path_.front() == '[';
        return DecodeError(path_.empty() ? segment : segment + (index ? "" : ".") + path_, message_);
    }
    const std::string& path() const { return path_; }
    const std::string& message() const { return message_; }

private:
    std::string path_;
    std::string message_;
};

// A value that cannot be written (a number that is not finite).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The wire texts of one enumeration, used in both directions.
template <typename Enum, std::size_t Size>
using WireTable = std::array<std::pair<Enum, std::string_view>, Size>;

template <typename Enum, std::size_t Size>
std::string toWire(const WireTable<Enum, Size>& table, Enum value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return std::string(text);
    }
    throw EncodeError("Enumeration value without a wire text.");
}

// Absent for a text the table does not hold, so that a record can apply its own fallback.
template <typename Enum, std::size_t Size>
std::optional<Enum> fromWireIfKnown(const WireTable<Enum, Size>& table, std::string_view text)
{
    for (const auto& [candidate, candidateText] : table) {
        if (candidateText == text)
            return candidate;
    }
    return std::nullopt;
}

// Throws DecodeError for a text the table does not hold.
template <typename Enum, std::size_t Size>
Enum fromWire(const WireTable<Enum, Size>& table, std::string_view text)
{
    if (auto value = fromWireIfKnown(table, text))
        return *value;
    throw DecodeError("Cannot initialize from invalid value " + std::string(text));
}

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename Allocator>
struct IsVector<std::vector<T, Allocator>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename Compare, typename Allocator>
struct IsStringMap<std::map<std::string, T, Compare, Allocator>> : std::true_type {};

const char* typeName(const nlohmann::json& json);

template <typename Integer>
Integer readInteger(const nlohmann::json& json)
{
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            throw DecodeError("Number " + std::to_string(value) + " is out of range.");
        return static_cast<Integer>(value);
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<Integer>) {
            if (value < 0)
                throw DecodeError("Number " + std::to_string(value) + " is out of range.");
            if (static_cast<std::uint64_t>(value) > std::numeric_limits<Integer>::max())
                throw DecodeError("Number " + std::to_string(value) + " is out of range.");
        } else {
            if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
                throw DecodeError("Number " + std::to_string(value) + " is out of range.");
        }
        return static_cast<Integer>(value);
    }
    if (json.is_number_float()) {
        const double value = json.get<double>();
        // The bounds are exact powers of two, so the comparisons are exact.
        const double upper = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        const double lower = std::is_signed_v<Integer> ? -upper : 0.0;
        if (!std::isfinite(value) || std::trunc(value) != value || value < lower || value >= upper)
            throw DecodeError("Number " + json.dump() + " is not representable as an integer.");
        return static_cast<Integer>(value);
    }
    throw DecodeError(std::string("Expected a number but found ") + typeName(json) + ".");
}
} // namespace detail

template <typename T>
T readValue(const nlohmann::json& json);

namespace detail {
// Reads a value found at `segment` of the enclosing one, so that a failure names its path.
template <typename T>
T readAt(const std::string& segment, const nlohmann::json& json)
{
    const ParsedDocumentStep step(segment, json);
    try {
        return readValue<T>(json);
    } catch (const DecodeError& error) {
        throw error.within(segment);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(segment, error.what());
    }
}
} // namespace detail

// Reads one value strictly. Records, enumerations, Date, Bytes and JSONValue are read
// through their own from_json.
template <typename T>
T readValue(const nlohmann::json& json)
{
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean())
            throw DecodeError(std::string("Expected a Boolean but found ") + detail::typeName(json) + ".");
        return json.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::readInteger<T>(json);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.is_number())
            throw DecodeError(std::string("Expected a number but found ") + detail::typeName(json) + ".");
        return json.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string())
            throw DecodeError(std::string("Expected a string but found ") + detail::typeName(json) + ".");
        return json.get_ref<const std::string&>();
    } else if constexpr (detail::IsOptional<T>::value) {
        if (json.is_null())
            return std::nullopt;
        return readValue<typename T::value_type>(json);
    } else if constexpr (detail::IsVector<T>::value) {
        if (!json.is_array())
            throw DecodeError(std::string("Expected an array but found ") + detail::typeName(json) + ".");
        T values;
        values.reserve(json.size());
        for (std::size_t index = 0; index < json.size(); ++index)
            values.push_back(detail::readAt<typename T::value_type>("[" + std::to_string(index) + "]", json[index]));
        return values;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (!json.is_object())
            throw DecodeError(std::string("Expected an object but found ") + detail::typeName(json) + ".");
        T values;
        for (const auto& [key, member] : json.items())
            values.emplace(key, detail::readAt<typename T::mapped_type>(key, member));
        return values;
    } else {
        T value{};
        from_json(json, value);
        return value;
    }
}

// Reads a required key: it must be present and not null.
template <typename T>
void readRequired(const nlohmann::json& object, const char* key, T& out)
{
    if (!object.is_object())
        throw DecodeError(std::string("Expected an object but found ") + detail::typeName(object) + ".");
    const auto found = object.find(key);
    if (found == object.end())
        throw DecodeError(key, std::string("No value associated with key \"") + key + "\".");
    if (found->is_null())
        throw DecodeError(key, "Expected a value but found null instead.");
    out = detail::readAt<T>(key, *found);
}

template <typename T>
T readRequired(const nlohmann::json& object, const char* key)
{
    T value{};
    readRequired(object, key, value);
    return value;
}

// Reads an optional key: missing and null both give std::nullopt.
template <typename T>
void readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out)
{
    if (!object.is_object())
        throw DecodeError(std::string("Expected an object but found ") + detail::typeName(object) + ".");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out = std::nullopt;
        return;
    }
    out = detail::readAt<T>(key, *found);
}

template <typename T>
std::optional<T> readOptional(const nlohmann::json& object, const char* key)
{
    std::optional<T> value;
    readOptional(object, key, value);
    return value;
}

// Reads an optional key, giving `fallback` when it is missing or null.
template <typename T>
T readOptionalOr(const nlohmann::json& object, const char* key, T fallback)
{
    auto value = readOptional<T>(object, key);
    return value ? std::move(*value) : std::move(fallback);
}

// Writes one value: records and enumerations through their own to_json.
template <typename T>
nlohmann::json writeValue(const T& value)
{
    if constexpr (detail::IsOptional<T>::value) {
        return value ? writeValue(*value) : nlohmann::json();
    } else if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<std::uint8_t>>) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value)
            array.push_back(writeValue(element));
        return array;
    } else if constexpr (detail::IsStringMap<T>::value) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, element] : value)
            object[key] = writeValue(element);
        return object;
    } else {
        return nlohmann::json(value);
    }
}

template <typename T>
void writeRequired(nlohmann::json& object, const char* key, const T& value)
{
    object[key] = writeValue(value);
}

// Leaves the key out when the value is absent; never writes null.
template <typename T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = writeValue(*value);
}

// Throws EncodeError when the document holds a number that is not finite.
void requireFiniteNumbers(const nlohmann::json& json);

namespace detail {
template <typename T>
nlohmann::json writeDocument(const T& value, DateForm form)
{
    DateFormScope scope(form);
    nlohmann::json json = writeValue(value);
    requireFiniteNumbers(json);
    return json;
}
} // namespace detail

// Writes a typed value to a JSON document with the given date form. Throws EncodeError for
// a value that cannot be written.
template <typename T>
nlohmann::json encodeDocument(const T& value, DateForm form)
{
    const JSONSpliceScope::Suspension wholeDocument;
    return detail::writeDocument(value, form);
}

// Reads a typed value from a JSON document with the given date form. Every failure of the
// library becomes a DecodeError.
template <typename T>
T decodeDocument(const nlohmann::json& json, DateForm form)
{
    DateFormScope scope(form);
    try {
        return readValue<T>(json);
    } catch (const DecodeError&) {
        throw;
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(error.what());
    }
}

// Parses JSON text; a syntax error, or arrays and objects nested more than 512 deep, becomes a
// DecodeError.
nlohmann::json parseJSONText(std::string_view text);

// Parses and reads outside input as T with the given date form. JSONValues in the result
// share the parsed document where it already follows their rules, rather than copying it.
template <typename T>
T decodeJSON(std::string_view text, DateForm form = DateForm::SecondsSince2001)
{
    const auto document = std::make_shared<const nlohmann::json>(parseJSONText(text));
    const ParsedDocumentScope sharing(document);
    return decodeDocument<T>(*document, form);
}

// Compact JSON text, the solidus unescaped, invalid UTF-8 replaced.
std::string compactJSONText(const nlohmann::json& json);

// The compact JSON text of a typed value with the given date form, the same text as
// compactJSONText(encodeDocument(value, form)) without copying the JSONValues it holds.
// Throws EncodeError for a value that cannot be written.
template <typename T>
std::string encodeJSONText(const T& value, DateForm form)
{
    const JSONSpliceScope splicing;
    return splicing.compactText(detail::writeDocument(value, form));
}

} // namespace Foundation
