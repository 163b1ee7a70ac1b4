#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::UI {

// The picture of a built-in agent: its initial in white on a rounded square of its colour.
struct AgentTile {
    std::string letter;
    Rgb color;
    bool operator==(const AgentTile&) const = default;
};

// The tile of one of the six built-in agent ids, compared exactly ("Claude" is not "claude");
// absent for any other id, which shows the "terminal" symbol instead.
std::optional<AgentTile> agentTile(std::string_view agentId);

// The tile's corner radius as a share of its size.
inline constexpr double agentTileCornerShare = 0.22;

} // namespace Ambrel::UI
