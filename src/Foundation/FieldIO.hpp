#pragma once

// One field list per record, used by both directions, in the manner of LLVM's
// yaml::MappingTraits. A record declares beside itself
//
//     void mapping(Foundation::FieldIO& io, PortInfo& port);
//
// and names each key once in it:
//
//     io.required("port", port.port);
//     io.optional("label", port.label);
//
// The same function writes the record (the IO only reads the fields then) and reads it (the IO
// assigns every field it names). Reading supplies no defaults beyond the record's own
// fallbacks: a required key must be present and not null, an optional key may be missing or
// null (both read as empty), unknown keys are ignored. Booleans never read from numbers,
// integers must be whole and in range, enumerations read only the exact texts of their table.
// Writing leaves empty optionals out, always writes a key with a fallback, and never writes
// null except for a nullable JSONValue. Failures are DecodeErrors whose path names where they
// happened (`a.b[2].c`).
//
// A field may be a bool, an integer (whole and in range), a floating-point number, a
// std::string, a Date (in the coder's date form), Bytes (base64 text), a JSONValue (carried as
// it is), a std::optional, std::vector or std::map with string keys of fields, an enumeration
// with a wireTable (Foundation/WireTable.hpp), or a record with a mapping.
//
// The coder's context travels with the IO, never in thread-local state: the date form, the
// splicer that leaves JSONValues out of a document being written, and the owner of the parsed
// document being read. The entry points in Foundation/JSONCoding.hpp set it up.
//
// A writing IO may also stand on a JSONTextWriter instead of a document: the record then goes
// straight to the text its JSONValue would be written as, with no document built.

#include "Foundation/Bytes.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONText.hpp"
#include "Foundation/JSONTextWriter.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/WireTable.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Foundation {

class JSONSplicer;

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

// The types an optional key codes: absent means empty.
template <typename T>
concept Emptiable = IsOptional<T>::value || IsVector<T>::value || IsStringMap<T>::value;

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

template <typename Variant, std::size_t... Index>
Variant alternativeAt(std::size_t index, std::index_sequence<Index...>)
{
    static constexpr Variant (*makers[])() = {[]() { return Variant(std::in_place_index<Index>); }...};
    return makers[index]();
}

template <typename Wanted, typename... Alternatives>
constexpr std::size_t indexOf()
{
    constexpr bool matches[] = {std::is_same_v<Wanted, Alternatives>...};
    return static_cast<std::size_t>(std::find(std::begin(matches), std::end(matches), true) - std::begin(matches));
}
} // namespace detail

// The coder that a record's field list talks to. It stands on one JSON node, either writing it
// or reading it, and carries the coder's context down to every field: the date form, the
// splicer that leaves JSONValues out of a document being written, and the owner of the parsed
// document being read, so that JSONValues read from it share its nodes.
class FieldIO {
public:
    bool isWriting() const { return out_ != nullptr || text_ != nullptr; }
    bool isReading() const { return !isWriting(); }
    // The form in which dates are coded here.
    DateForm dateForm() const { return form_; }

    // The same IO coding dates in `form`, for fields whose dates have a fixed form:
    // `io.withDateForm(DateForm::ISO8601).required("at", task.at)`.
    FieldIO withDateForm(DateForm form) const
    {
        FieldIO copy = *this;
        copy.form_ = form;
        return copy;
    }

    // A key that must be present and not null; always written.
    template <typename T>
    void required(std::string_view key, T& value);

    // A key that may be missing or null, both reading as empty; left out when empty. `value`
    // is a std::optional, or a std::vector or std::map for which empty and absent mean the same.
    template <detail::Emptiable T>
    void optional(std::string_view key, T& value);

    // A key that may be missing or null, both reading as `fallback`; always written.
    template <typename T>
    void optionalOr(std::string_view key, T& value, const std::type_identity_t<T>& fallback);

    // A key that must be present and may hold null: JSON carried as it is, where null is a
    // value like any other. Written even when null.
    void nullable(std::string_view key, JSONValue& value);

    // The tag of a tagged union coded as one flat object: `names` holds the tag of each
    // alternative in the variant's order. Writes the tag of the alternative `value` holds;
    // reading makes `value` hold a default-constructed alternative of the tag read, whose
    // fields the caller then codes with the same IO. A tag not in `names` reads as the
    // alternative `Unknown`, or fails when it is void.
    template <typename Unknown = void, typename... Alternatives, std::size_t Count>
    void tag(std::string_view key, std::variant<Alternatives...>& value,
        const std::array<std::string_view, Count>& names);

    // Codes the node itself as `value`, for a type written as one JSON value rather than as
    // an object of keys.
    template <typename T>
    void value(T& value)
    {
        if (isWriting())
            write(value);
        else
            read(value);
    }

    // Writes `value` as `document`. With a splicer, JSONValues are left as its placeholders.
    template <typename T>
    static void encode(nlohmann::json& document, const T& value, DateForm form, JSONSplicer* splicer)
    {
        FieldIO(&document, nullptr, form, splicer, nullptr).write(value);
    }

    // Writes `value` to `writer` as JSONValue::fromDocument(document) would be written.
    template <typename T>
    static void encode(JSONTextWriter& writer, const T& value, DateForm form)
    {
        FieldIO(nullptr, nullptr, form, nullptr, nullptr, &writer).write(value);
    }

    // Reads `value` from `document`. JSONValues read share the nodes of the document that
    // `owner` owns; without an owner, they are copies.
    template <typename T>
    static void decode(const nlohmann::json& document, T& value, DateForm form,
        std::shared_ptr<const nlohmann::json> owner)
    {
        FieldIO(nullptr, &document, form, nullptr, owner.get() ? &owner : nullptr).read(value);
    }

private:
    // `sharing` owns the parsed document a reader walks, so that JSONValues can share its nodes.
    FieldIO(nlohmann::json* out, const nlohmann::json* in, DateForm form, JSONSplicer* splicer,
        const std::shared_ptr<const nlohmann::json>* sharing, JSONTextWriter* text = nullptr)
        : out_(out)
        , in_(in)
        , form_(form)
        , splicer_(splicer)
        , sharing_(sharing)
        , text_(text)
    {
    }
    // The same IO standing on another node.
    FieldIO writingAt(nlohmann::json& node) const;
    FieldIO readingAt(const nlohmann::json& node) const;

    template <typename T>
    void write(const T& value);
    template <typename T>
    void writeText(const T& value);
    // A bool, number or string, to the document or the text.
    template <typename T>
    void writeScalar(const T& value);
    template <typename T>
    void read(T& value);
    template <typename T>
    void writeMember(std::string_view key, const T& value);
    template <typename T>
    void readMember(std::string_view key, const nlohmann::json& node, T& value) const
    {
        readAt(node, value, [key] { return std::string(key); });
    }
    // Reads `node`, found at the segment that `segment()` names; failures name their path.
    template <typename T, typename Segment>
    void readAt(const nlohmann::json& node, T& value, Segment segment) const;
    template <typename T>
    void writeArray(const T& values);
    template <typename T>
    void readArray(T& values) const;
    template <typename T>
    void writeMap(const T& values);
    template <typename T>
    void readMap(T& values) const;

    // Members of the object a reader stands on. Throws DecodeError when it is no object.
    // Throws DecodeError for a missing or null key.
    const nlohmann::json& requiredMember(std::string_view key) const;
    // Null for a missing or null key.
    const nlohmann::json* optionalMember(std::string_view key) const;
    // Throws DecodeError for a missing key.
    const nlohmann::json& presentMember(std::string_view key) const;
    nlohmann::json& newMember(std::string_view key);

    bool readBool() const;
    void requireNumber() const;
    const std::string& readString() const;
    Date readDate() const;
    Bytes readBytes() const;
    JSONValue readJSONValue() const;
    void writeDate(const Date& date);
    void writeBytes(const Bytes& bytes);
    void writeJSONValue(const JSONValue& value);

    nlohmann::json* out_;
    const nlohmann::json* in_;
    DateForm form_;
    JSONSplicer* splicer_;
    const std::shared_ptr<const nlohmann::json>* sharing_;
    JSONTextWriter* text_;
};

template <typename T>
void FieldIO::required(std::string_view key, T& value)
{
    if (isWriting()) {
        writeMember(key, value);
        return;
    }
    readMember(key, requiredMember(key), value);
}

template <detail::Emptiable T>
void FieldIO::optional(std::string_view key, T& value)
{
    if (isWriting()) {
        if constexpr (detail::IsOptional<T>::value) {
            if (value)
                writeMember(key, *value);
        } else if (!value.empty()) {
            writeMember(key, value);
        }
        return;
    }
    if (const nlohmann::json* found = optionalMember(key))
        readMember(key, *found, value);
    else
        value = T{};
}

template <typename T>
void FieldIO::optionalOr(std::string_view key, T& value, const std::type_identity_t<T>& fallback)
{
    if (isWriting()) {
        writeMember(key, value);
        return;
    }
    if (const nlohmann::json* found = optionalMember(key))
        readMember(key, *found, value);
    else
        value = fallback;
}

template <typename Unknown, typename... Alternatives, std::size_t Count>
void FieldIO::tag(std::string_view key, std::variant<Alternatives...>& value,
    const std::array<std::string_view, Count>& names)
{
    static_assert(Count == sizeof...(Alternatives), "One tag per alternative.");
    std::string name;
    if (isWriting()) {
        name = names[value.index()];
        writeMember(key, name);
        return;
    }
    readMember(key, requiredMember(key), name);
    auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    if (index == Count) {
        if constexpr (std::is_void_v<Unknown>)
            throw DecodeError(std::string(key), "Cannot initialize from invalid value " + name);
        else
            index = detail::indexOf<Unknown, Alternatives...>();
    }
    value = detail::alternativeAt<std::variant<Alternatives...>>(index, std::index_sequence_for<Alternatives...>{});
}

template <typename T>
void FieldIO::write(const T& value)
{
    if (text_ != nullptr) {
        writeText(value);
        return;
    }
    if constexpr (std::is_same_v<T, Date>) {
        writeDate(value);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        writeBytes(value);
    } else if constexpr (std::is_same_v<T, JSONValue>) {
        writeJSONValue(value);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        writeScalar(value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value)
            write(*value);
        else
            *out_ = nullptr;
    } else if constexpr (detail::IsVector<T>::value) {
        writeArray(value);
    } else if constexpr (detail::IsStringMap<T>::value) {
        writeMap(value);
    } else if constexpr (WireEnumeration<T>) {
        detail::writeWireText(*out_, toWire(wireTable(value), value));
    } else if constexpr (MappedRecord<T>) {
        *out_ = nlohmann::json::object();
        // Writing only reads the fields.
        mapping(*this, const_cast<T&>(value));
    } else {
        static_assert(MappedRecord<T>, "A field needs a mapping, a wireTable or a built-in coding.");
    }
}

template <typename T>
void FieldIO::writeText(const T& value)
{
    if constexpr (std::is_same_v<T, Date>) {
        writeDate(value);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        writeBytes(value);
    } else if constexpr (std::is_same_v<T, JSONValue>) {
        writeJSONValue(value);
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        writeScalar(value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value)
            writeText(*value);
        else
            text_->null();
    } else if constexpr (detail::IsVector<T>::value) {
        text_->beginArray();
        for (const auto& element : value)
            writeText(element);
        text_->endArray();
    } else if constexpr (detail::IsStringMap<T>::value) {
        text_->beginObject();
        for (const auto& [key, element] : value) {
            text_->key(key);
            writeText(element);
        }
        text_->endObject();
    } else if constexpr (WireEnumeration<T>) {
        writeScalar(toWire(wireTable(value), value));
    } else if constexpr (MappedRecord<T>) {
        text_->beginObject();
        // Writing only reads the fields.
        mapping(*this, const_cast<T&>(value));
        text_->endObject();
    } else {
        static_assert(MappedRecord<T>, "A field needs a mapping, a wireTable or a built-in coding.");
    }
}

template <typename T>
void FieldIO::writeScalar(const T& value)
{
    if (text_ == nullptr)
        *out_ = value;
    else if constexpr (std::is_same_v<T, bool>)
        text_->boolean(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        text_->integer(value);
    else if constexpr (std::is_integral_v<T>)
        text_->unsignedInteger(value);
    else if constexpr (std::is_floating_point_v<T>)
        text_->number(static_cast<double>(value));
    else
        text_->string(value);
}

template <typename T>
void FieldIO::read(T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        value = readBool();
    } else if constexpr (std::is_integral_v<T>) {
        value = detail::readInteger<T>(*in_);
    } else if constexpr (std::is_floating_point_v<T>) {
        requireNumber();
        value = in_->get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        value = readString();
    } else if constexpr (std::is_same_v<T, Date>) {
        value = readDate();
    } else if constexpr (std::is_same_v<T, Bytes>) {
        value = readBytes();
    } else if constexpr (std::is_same_v<T, JSONValue>) {
        value = readJSONValue();
    } else if constexpr (detail::IsOptional<T>::value) {
        if (in_->is_null()) {
            value.reset();
            return;
        }
        typename T::value_type inner{};
        read(inner);
        value = std::move(inner);
    } else if constexpr (detail::IsVector<T>::value) {
        readArray(value);
    } else if constexpr (detail::IsStringMap<T>::value) {
        readMap(value);
    } else if constexpr (WireEnumeration<T>) {
        value = fromWire(wireTable(value), detail::wireText(*in_));
    } else if constexpr (MappedRecord<T>) {
        mapping(*this, value);
    } else {
        static_assert(MappedRecord<T>, "A field needs a mapping, a wireTable or a built-in coding.");
    }
}

template <typename T>
void FieldIO::writeMember(std::string_view key, const T& value)
{
    if (text_ != nullptr) {
        text_->key(key);
        writeText(value);
        return;
    }
    writingAt(newMember(key)).write(value);
}

template <typename T, typename Segment>
void FieldIO::readAt(const nlohmann::json& node, T& value, Segment segment) const
{
    try {
        readingAt(node).read(value);
    } catch (const DecodeError& error) {
        throw error.within(segment());
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(segment(), error.what());
    }
}

template <typename T>
void FieldIO::writeArray(const T& values)
{
    *out_ = nlohmann::json::array();
    auto& elements = out_->get_ref<nlohmann::json::array_t&>();
    elements.resize(values.size());
    for (std::size_t index = 0; index < values.size(); ++index)
        writingAt(elements[index]).write(values[index]);
}

template <typename T>
void FieldIO::readArray(T& values) const
{
    if (!in_->is_array())
        throw DecodeError(std::string("Expected an array but found ") + detail::typeName(*in_) + ".");
    values.clear();
    values.reserve(in_->size());
    for (std::size_t index = 0; index < in_->size(); ++index) {
        typename T::value_type element{};
        readAt((*in_)[index], element, [index] {
            std::string path = "[";
            path += std::to_string(index);
            path += ']';
            return path;
        });
        values.push_back(std::move(element));
    }
}

template <typename T>
void FieldIO::writeMap(const T& values)
{
    *out_ = nlohmann::json::object();
    for (const auto& [key, element] : values)
        writingAt((*out_)[key]).write(element);
}

template <typename T>
void FieldIO::readMap(T& values) const
{
    if (!in_->is_object())
        throw DecodeError(std::string("Expected an object but found ") + detail::typeName(*in_) + ".");
    values.clear();
    for (auto member = in_->begin(); member != in_->end(); ++member) {
        typename T::mapped_type element{};
        readMember(member.key(), member.value(), element);
        values.emplace(member.key(), std::move(element));
    }
}

} // namespace Foundation
