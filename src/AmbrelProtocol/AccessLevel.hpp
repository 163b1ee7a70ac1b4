#pragma once

#include "Foundation/WireTable.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// The access a device has to a project. The enumerators are ordered from least to most, so
// the built-in comparisons order levels: Hidden < View < Interact < Full.
enum class AccessLevel { Hidden, View, Interact, Full };

// Every level, from least to most access (the order in which settings offer them).
inline constexpr std::array<AccessLevel, 4> allAccessLevels{
    AccessLevel::Hidden, AccessLevel::View, AccessLevel::Interact, AccessLevel::Full};

std::string toWire(AccessLevel level);
// Matches the exact wire texts only, letter case included.
std::optional<AccessLevel> accessLevelFromWire(std::string_view text);

Foundation::WireTableView<AccessLevel> wireTable(AccessLevel);

} // namespace AmbrelProtocol
