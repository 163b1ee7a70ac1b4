/*
 * Reads out which of its two forms an identifier holds, compares and hashes it, and codes it as a
 * bare JSON value. The variant alone decides the form, and writing goes through the same accessors
 * that callers use. Equality and hashing must agree, so both treat texts by canonical equivalence
 * and integers by value.
 */
#include "ACP/JSONRPCID.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"

namespace ACP {

std::optional<std::int64_t> JSONRPCID::intValue() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<std::string> JSONRPCID::stringValue() const
{
    if (const auto* value = std::get_if<std::string>(&value_))
        return *value;
    return std::nullopt;
}

std::string JSONRPCID::description() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return std::to_string(*value);
    return std::get<std::string>(value_);
}

bool operator==(const JSONRPCID& first, const JSONRPCID& second)
{
    // Differing forms leave here, so the std::get calls below find in the second identifier the
    // form seen in the first.
    if (first.value_.index() != second.value_.index())
        return false;
    if (const auto* value = std::get_if<std::int64_t>(&first.value_))
        return *value == std::get<std::int64_t>(second.value_);
    return Foundation::UnicodeText::canonicallyEqual(
        std::get<std::string>(first.value_), std::get<std::string>(second.value_));
}

std::size_t JSONRPCID::hash() const
{
    // The form takes part so that 7 and "7" land apart.
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return std::hash<std::int64_t>{}(*value);
    // Texts that compare equal may differ in bytes, so a plain byte hash would break lookups in
    // hashed containers.
    return Foundation::UnicodeText::canonicalHash(std::get<std::string>(value_)) ^ 0x9e3779b97f4a7c15ULL;
}

void mapping(Foundation::FieldIO& io, JSONRPCID& id)
{
    if (io.isWriting()) {
        if (auto number = id.intValue()) {
            io.value(*number);
            return;
        }
        // With the integer ruled out the variant must hold a text, so the optional has a value.
        auto text = *id.stringValue();
        io.value(text);
        return;
    }
    // The node's kind decides the form; the form then reads strictly.
    Foundation::JSONValue node;
    // The same value is read twice: here as a tree to learn its kind, then as the chosen type,
    // which is where 1.5 is turned down.
    io.value(node);
    if (node.kind() == Foundation::JSONValue::Kind::Number) {
        std::int64_t number = 0;
        io.value(number);
        id = number;
        return;
    }
    std::string text;
    io.value(text);
    id = std::move(text);
}

} // namespace ACP
