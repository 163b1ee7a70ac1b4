#pragma once

#include "Foundation/CodingError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Foundation {

// The wire texts of one enumeration, used in both directions.
template <typename Enum, std::size_t Size>
using WireTable = std::array<std::pair<Enum, std::string_view>, Size>;

// A wire table seen without its size. An enumeration whose header declares, found by ADL,
//
//     Foundation::WireTableView<ToolState> wireTable(ToolState);
//
// (defined beside its table) is coded through that table wherever a record holds it: its text
// when written, and only an exact text of the table when read.
template <typename Enum>
using WireTableView = std::span<const std::pair<Enum, std::string_view>>;

template <typename Enum>
concept WireEnumeration = std::is_enum_v<Enum> && requires(Enum value) {
    { wireTable(value) } -> std::same_as<WireTableView<Enum>>;
};

template <typename Enum>
std::string toWire(WireTableView<Enum> table, Enum value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return std::string(text);
    }
    throw EncodeError("Enumeration value without a wire text.");
}

template <typename Enum, std::size_t Size>
std::string toWire(const WireTable<Enum, Size>& table, Enum value)
{
    return toWire(WireTableView<Enum>(table), value);
}

// Absent for a text the table does not hold, so that a record can apply its own fallback.
template <typename Enum>
std::optional<Enum> fromWireIfKnown(WireTableView<Enum> table, std::string_view text)
{
    for (const auto& [candidate, candidateText] : table) {
        if (candidateText == text)
            return candidate;
    }
    return std::nullopt;
}

template <typename Enum, std::size_t Size>
std::optional<Enum> fromWireIfKnown(const WireTable<Enum, Size>& table, std::string_view text)
{
    return fromWireIfKnown(WireTableView<Enum>(table), text);
}

// Throws DecodeError for a text the table does not hold.
template <typename Enum>
Enum fromWire(WireTableView<Enum> table, std::string_view text)
{
    if (auto value = fromWireIfKnown(table, text))
        return *value;
    throw DecodeError("Cannot initialize from invalid value " + std::string(text));
}

template <typename Enum, std::size_t Size>
Enum fromWire(const WireTable<Enum, Size>& table, std::string_view text)
{
    return fromWire(WireTableView<Enum>(table), text);
}

namespace detail {
// The text of a JSON string. Throws DecodeError for any other JSON.
const std::string& wireText(const nlohmann::json& json);
void writeWireText(nlohmann::json& json, std::string text);
} // namespace detail

} // namespace Foundation
