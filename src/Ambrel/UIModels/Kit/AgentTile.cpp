#include "Ambrel/UIModels/Kit/AgentTile.hpp"

#include <array>
#include <utility>

namespace Ambrel::UI {

namespace {

// Our own colour for each built-in agent, dark enough under a white letter.
constexpr std::array<std::pair<std::string_view, Rgb>, 6> builtInTiles{{
    {"claude", {196, 98, 64}},
    {"codex", {58, 58, 64}},
    {"copilot", {111, 66, 193}},
    {"gemini", {38, 110, 224}},
    {"opencode", {28, 128, 96}},
    {"cursor", {86, 96, 112}},
}};

} // namespace

std::optional<AgentTile> agentTile(std::string_view agentId)
{
    for (const auto& [id, color] : builtInTiles) {
        if (id == agentId)
            return AgentTile{std::string(1, static_cast<char>(id.front() - 'a' + 'A')), color};
    }
    return std::nullopt;
}

} // namespace Ambrel::UI
